#include "platform/desktop_notifier.h"

#include <gio/gio.h>

#include <deque>
#include <utility>

namespace inkory {

namespace {

constexpr const char *kService = "org.freedesktop.Notifications";
constexpr const char *kPath = "/org/freedesktop/Notifications";
constexpr const char *kInterface = "org.freedesktop.Notifications";

struct Notice {
  std::string title;
  std::string text;
};

// D-Bus strings must be UTF-8; a damaged sequence is replaced rather than refused.
std::string validUtf8(const std::string &text)
{
  if (g_utf8_validate(text.data(), gssize(text.size()), nullptr))
    return text;
  gchar *fixed = g_utf8_make_valid(text.data(), gssize(text.size()));
  std::string result(fixed);
  g_free(fixed);
  return result;
}

// A service that reads markup in the body would take "Tom & Jerry.png" or "<1>.png" for
// tags; as entities they show as written.
std::string escapeMarkup(const std::string &text)
{
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

// The reply carries only the notice's id, which nothing here needs; an error (no
// service, no answer) is not the user's business either.
void dropReply(GObject *source, GAsyncResult *result, gpointer)
{
  if (GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr))
    g_variant_unref(reply);
}

}  // namespace

struct DesktopNotifier::State {
  enum class Link { none, connecting, ready };
  enum class Markup { unknown, asking, known };

  std::string address;
  bool alive = true;
  Link link = Link::none;
  GDBusConnection *connection = nullptr;  // one reference, once ready
  Markup markup = Markup::unknown;
  bool bodyMarkup = false;
  std::deque<Notice> waiting;

  ~State()
  {
    if (connection)
      g_object_unref(connection);
  }
};

namespace {

using StatePtr = std::shared_ptr<DesktopNotifier::State>;

// A callback's hold on the state: the notifier may be gone by the time the reply comes.
gpointer hold(const StatePtr &state)
{
  return new StatePtr(state);
}
StatePtr release(gpointer data)
{
  std::unique_ptr<StatePtr> held(static_cast<StatePtr *>(data));
  return *held;
}

void send(DesktopNotifier::State &state, const Notice &notice)
{
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "image-path", g_variant_new_string(DesktopNotifier::kIconName));
  const std::string title = validUtf8(notice.title);
  const std::string text = validUtf8(state.bodyMarkup ? escapeMarkup(notice.text) : notice.text);
  GVariant *parameters = g_variant_new("(susssasa{sv}i)", DesktopNotifier::kAppName, guint32(0), "", title.c_str(),
                                       text.c_str(), &actions, &hints, gint32(DesktopNotifier::kExpireMs));
  g_dbus_connection_call(state.connection, kService, kPath, kInterface, "Notify", parameters, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, dropReply, nullptr);
}

void connect(const StatePtr &state);
void askMarkup(const StatePtr &state);

// Sends what waits, in order, once the bus and the service's way of reading the body
// are known.
void flush(const StatePtr &state)
{
  if (!state->alive || state->waiting.empty())
    return;
  if (state->link == DesktopNotifier::State::Link::ready && g_dbus_connection_is_closed(state->connection)) {
    g_object_unref(state->connection);
    state->connection = nullptr;
    state->link = DesktopNotifier::State::Link::none;
    state->markup = DesktopNotifier::State::Markup::unknown;
  }
  switch (state->link) {
  case DesktopNotifier::State::Link::none:
    connect(state);
    return;
  case DesktopNotifier::State::Link::connecting:
    return;
  case DesktopNotifier::State::Link::ready:
    break;
  }
  switch (state->markup) {
  case DesktopNotifier::State::Markup::unknown:
    askMarkup(state);
    return;
  case DesktopNotifier::State::Markup::asking:
    return;
  case DesktopNotifier::State::Markup::known:
    break;
  }
  while (!state->waiting.empty()) {
    send(*state, state->waiting.front());
    state->waiting.pop_front();
  }
}

void connected(GObject *, GAsyncResult *result, gpointer data)
{
  const StatePtr state = release(data);
  GError *error = nullptr;
  GDBusConnection *connection = state->address.empty() ? g_bus_get_finish(result, &error)
                                                       : g_dbus_connection_new_for_address_finish(result, &error);
  if (error)
    g_error_free(error);
  if (!connection) {
    // No bus: these notices reach nobody; a later one tries again.
    state->link = DesktopNotifier::State::Link::none;
    state->waiting.clear();
    return;
  }
  // GIO's shared connection ends the whole process when its bus goes away; here that
  // ends the notices only (a later one connects again), and the key store's calls on the
  // same connection fail as with no keyring.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  state->connection = connection;
  state->link = DesktopNotifier::State::Link::ready;
  flush(state);
}

void connect(const StatePtr &state)
{
  state->link = DesktopNotifier::State::Link::connecting;
  if (state->address.empty()) {
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, connected, hold(state));
    return;
  }
  const auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  g_dbus_connection_new_for_address(state->address.c_str(), flags, nullptr, nullptr, connected, hold(state));
}

void markupAnswered(GObject *source, GAsyncResult *result, gpointer data)
{
  const StatePtr state = release(data);
  GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (!reply) {
    // No service answers (yet): the notices go out plain, and the next one asks again,
    // in case a service has started by then.
    state->bodyMarkup = false;
    state->markup = DesktopNotifier::State::Markup::known;
    flush(state);
    state->markup = DesktopNotifier::State::Markup::unknown;
    return;
  }
  GVariantIter *capabilities = nullptr;
  g_variant_get(reply, "(as)", &capabilities);
  bool markup = false;
  const gchar *capability = nullptr;
  while (g_variant_iter_loop(capabilities, "&s", &capability))
    markup = markup || g_strcmp0(capability, "body-markup") == 0;
  g_variant_iter_free(capabilities);
  g_variant_unref(reply);
  state->bodyMarkup = markup;
  state->markup = DesktopNotifier::State::Markup::known;
  flush(state);
}

void askMarkup(const StatePtr &state)
{
  state->markup = DesktopNotifier::State::Markup::asking;
  g_dbus_connection_call(state->connection, kService, kPath, kInterface, "GetCapabilities", nullptr,
                         G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, markupAnswered, hold(state));
}

}  // namespace

DesktopNotifier::DesktopNotifier(std::string busAddress) : state_(std::make_shared<State>())
{
  state_->address = std::move(busAddress);
}

DesktopNotifier::~DesktopNotifier()
{
  state_->alive = false;
  state_->waiting.clear();
}

void DesktopNotifier::showNotification(const std::string &title, const std::string &text)
{
  state_->waiting.push_back({title, text});
  flush(state_);
}

}  // namespace inkory
