#pragma once
// The parameter message of the single-instance channel: how a second instance's
// command-line parameters become one text, and how that text travels over the local
// socket. Plain values and functions over QtCore; no state shared between threads, so
// any thread may use them.
//
// The text is delimited text: items joined by a comma; an item that contains a comma, a
// double quote or a character of code 32 or less (space, tab, line breaks, ...) is
// written between double quotes with each inner double quote doubled; any other item,
// the empty one among them, is written as it is. A list of exactly one empty item is
// written as two double quotes; an empty list as the empty text.
//
// On the socket one message is: the message type (4 bytes, big-endian, always 1), the
// length in bytes of the text (4 bytes, big-endian, at most kMaxParamsText), then the
// text in UTF-8. The receiving side answers one byte: kParamsTaken once its receiver
// has run, kParamsRefused for a message it will not take.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace inkory {

inline constexpr std::uint32_t kParamsMessageType = 1;
inline constexpr qsizetype kParamsHeaderSize = 8;
// Far above a sign-in URL and above the longest Windows command line (32767 UTF-16
// units) in UTF-8 with quoting; a message past it is refused before it is read.
inline constexpr qsizetype kMaxParamsText = 256 * 1024;
inline constexpr char kParamsTaken = 0x06;
inline constexpr char kParamsRefused = 0x15;

// The delimited text of params (rules above). Never fails.
QString paramsToDelimitedText(const QStringList &params);

// The items of a delimited text. Characters of code 32 or less around an item are
// skipped; an item that opens with a double quote runs to its closing quote (a doubled
// quote inside stands for one; an unclosed one runs to the end); any other item runs to
// the next comma or character of code 32 or less; after an item one comma is skipped,
// and a comma at the very end stands before one more, empty, item. Decodes every text
// that paramsToDelimitedText gives back to its list; never fails on any other text.
QStringList paramsFromDelimitedText(QStringView text);

// The whole message (header and UTF-8 text) for params; nothing when its text would be
// longer than kMaxParamsText bytes.
std::optional<QByteArray> paramsMessage(const QStringList &params);

// Reads one message from bytes that arrive in pieces of any size. Holds at most the
// header and kMaxParamsText bytes of text.
class ParamsMessageReader {
public:
  enum class State {
    needMore,  // the message is not complete yet
    complete,  // params() holds the sender's list
    refused,   // wrong type, a length over the limit, or a text that is not UTF-8
  };

  // How many more bytes the message needs; 0 once it is complete or refused. Reading no
  // more than this from the socket keeps bytes after the message unread.
  qsizetype bytesWanted() const;
  // Takes the leading bytesWanted() bytes of bytes (the rest is left) and returns the
  // state after them.
  State feed(QByteArrayView bytes);
  State state() const { return state_; }
  // The decoded list; empty unless the state is complete.
  const QStringList &params() const { return params_; }

private:
  State state_ = State::needMore;
  QByteArray buffer_;
  qsizetype textSize_ = -1;  // -1 until the header is read
  QStringList params_;
};

}  // namespace inkory
