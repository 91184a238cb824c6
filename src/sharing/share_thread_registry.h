#pragma once
// The share threads of the process, for the quit: the requests whose thread runs (so that
// all of them can be cancelled at once) and the number of threads that have not finished
// their clean-up yet (so that the quit can wait for it). A thread's count falls only after
// it has let go of its request, which may then be gone. Any thread may call these.

#include <chrono>

namespace inkory {

class KXShareRequest;

namespace share_threads {

// Before the thread starts: the request is listed and one more thread counts as running.
void add(KXShareRequest *request);
// The thread is about to let go of the request: it is no longer reached by cancelAll.
void unlist(KXShareRequest *request);
// The thread has let go of its request and does nothing more.
void ended();

int running();
// Cancels every listed request.
void cancelAll();
// True once no thread runs, false when some still do after timeout.
bool waitUntilNoneRun(std::chrono::milliseconds timeout);

}  // namespace share_threads
}  // namespace inkory
