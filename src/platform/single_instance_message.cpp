/*
 * Turns a parameter list into delimited text and a framed byte message, and back again. The writer
 * and the parser are inverses for every list the writer produces, and paramsMessage puts the UTF-8
 * text behind an 8-byte header. ParamsMessageReader collects bytes across feed calls. It first
 * reads the header, which fixes textSize_, then exactly that many text bytes, which it decodes and
 * parses once; after that its state no longer changes.
 */
#include "platform/single_instance_message.h"

#include <QStringDecoder>
#include <QtEndian>

#include <algorithm>

namespace inkory {
namespace {

constexpr QChar kDelimiter = u',';
constexpr QChar kQuote = u'"';

bool isBlank(QChar c)
{
  return c.unicode() <= 32;
}

bool needsQuotes(const QString &item)
{
  return std::any_of(item.begin(), item.end(), [](QChar c) { return c == kDelimiter || c == kQuote || isBlank(c); });
}

}  // namespace

QString paramsToDelimitedText(const QStringList &params)
{
  // A lone empty item would otherwise vanish into the empty text of an empty list.
  if (params.size() == 1 && params.front().isEmpty())
    return QStringLiteral("\"\"");
  QString text;
  for (qsizetype i = 0; i < params.size(); ++i) {
    if (i > 0)
      text += kDelimiter;
    const QString &item = params[i];
    // Example: the list {a b, x"y} becomes "a b","x""y". The first item holds a space and the
    // second a quote, so both are quoted.
    if (needsQuotes(item)) {
      text += kQuote;
      for (const QChar c : item) {
        if (c == kQuote)
          text += kQuote;
        text += c;
      }
      text += kQuote;
    } else {
      text += item;
    }
  }
  return text;
}

QStringList paramsFromDelimitedText(QStringView text)
{
  QStringList items;
  const qsizetype n = text.size();
  qsizetype i = 0;
  bool first = true;
  auto skipBlanks = [&] {
    while (i < n && isBlank(text[i]))
      ++i;
  };
  // Every pass after the first consumes at least one character, so this ends.
  while (i < n) {
    // No comma is skipped on the first pass, so ",a" parses as an empty unquoted item (its scan
    // stops at once on the comma) and then a, giving {"", a}.
    if (!first && text[i] == kDelimiter)
      ++i;
    skipBlanks();
    if (i < n) {
      if (text[i] == kQuote) {
        QString item;
        qsizetype j = i + 1;
        while (j < n) {
          if (text[j] == kQuote) {
            if (j + 1 < n && text[j + 1] == kQuote) {
              item += kQuote;
              j += 2;
              continue;
            }
            break;
          }
          item += text[j];
          ++j;
        }
        items.append(item);
        // This steps past the closing quote. For an unclosed quote j is already n, and min keeps i
        // at n.
        i = std::min(j + 1, n);
      } else {
        qsizetype j = i;
        while (j < n && !isBlank(text[j]) && text[j] != kDelimiter)
          ++j;
        items.append(text.mid(i, j - i).toString());
        i = j;
      }
    } else if (!first) {
      // The text ended right after a comma: that comma stood before an empty item.
      items.append(QString());
    }
    skipBlanks();
    first = false;
  }
  return items;
}

std::optional<QByteArray> paramsMessage(const QStringList &params)
{
  const QByteArray text = paramsToDelimitedText(params).toUtf8();
  if (text.size() > kMaxParamsText)
    return std::nullopt;
  // An empty list has a text of 0 bytes, so its message is only the header: type 1, then length 0.
  QByteArray message(kParamsHeaderSize, '\0');
  qToBigEndian<std::uint32_t>(kParamsMessageType, message.data());
  qToBigEndian<std::uint32_t>(std::uint32_t(text.size()), message.data() + 4);
  message += text;
  return message;
}

qsizetype ParamsMessageReader::bytesWanted() const
{
  if (state_ != State::needMore)
    return 0;
  if (textSize_ < 0)
    return kParamsHeaderSize - buffer_.size();
  return textSize_ - buffer_.size();
}

ParamsMessageReader::State ParamsMessageReader::feed(QByteArrayView bytes)
{
  while (state_ == State::needMore) {
    // While reading the header this is 8 minus what is buffered. If a first feed gives 5 bytes,
    // the next feed takes 3 to finish the header and then up to textSize_ more; any bytes beyond
    // that are left untouched.
    const qsizetype take = std::min(bytesWanted(), bytes.size());
    buffer_.append(bytes.first(take));
    bytes = bytes.sliced(take);
    if (bytesWanted() > 0)
      break;
    if (textSize_ < 0) {
      const auto type = qFromBigEndian<std::uint32_t>(buffer_.constData());
      const auto size = qFromBigEndian<std::uint32_t>(buffer_.constData() + 4);
      buffer_.clear();
      // The length is checked before any text byte is buffered, so an oversized claim never makes
      // the buffer grow.
      if (type != kParamsMessageType || size > std::uint32_t(kMaxParamsText)) {
        state_ = State::refused;
        break;
      }
      textSize_ = qsizetype(size);
      buffer_.reserve(textSize_);
      continue;  // a message with an empty text is complete right here
    }
    // An item may begin with U+FEFF: keep it rather than take it for a byte-order mark.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // Decoding waits until all textSize_ bytes are in, so a UTF-8 sequence split across two feeds
    // still decodes whole.
    const QString text = utf8.decode(buffer_);
    buffer_.clear();
    if (utf8.hasError()) {
      state_ = State::refused;
      break;
    }
    params_ = paramsFromDelimitedText(text);
    state_ = State::complete;
  }
  return state_;
}

}  // namespace inkory
