// The single-instance channel's receiving side: the bytes come from another process.
// The first input byte sets the size of the pieces in which the rest arrives. Whatever
// the reader takes in must come out of the delimited text unchanged when written again,
// and the delimited-text reader must survive any text at all.
#include "platform/single_instance_message.h"

#include <cstdint>
#include <cstdlib>

namespace {

void checkRoundTrip(const QStringList &params)
{
  if (inkory::paramsFromDelimitedText(inkory::paramsToDelimitedText(params)) != params)
    std::abort();
  if (const std::optional<QByteArray> message = inkory::paramsMessage(params)) {
    inkory::ParamsMessageReader again;
    if (again.feed(*message) != inkory::ParamsMessageReader::State::complete || again.params() != params)
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
  if (size == 0)
    return 0;
  const qsizetype piece = qsizetype(data[0] % 16) + 1;
  const QByteArrayView bytes(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));

  inkory::ParamsMessageReader reader;
  qsizetype at = 0;
  while (at < bytes.size() && reader.state() == inkory::ParamsMessageReader::State::needMore) {
    const qsizetype wanted = reader.bytesWanted();
    const QByteArrayView chunk = bytes.sliced(at, std::min({piece, wanted, bytes.size() - at}));
    reader.feed(chunk);
    at += chunk.size();
  }
  if (reader.bytesWanted() < 0)
    std::abort();
  if (reader.state() == inkory::ParamsMessageReader::State::complete)
    checkRoundTrip(reader.params());
  else if (!reader.params().isEmpty())
    std::abort();

  // The same bytes as a bare text, as if they had come in a well-formed message.
  checkRoundTrip(inkory::paramsFromDelimitedText(QString::fromUtf8(bytes)));
  return 0;
}
