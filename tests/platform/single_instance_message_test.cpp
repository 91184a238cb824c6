/*
 * Tests how one instance's arguments reach another: a codec that turns a list into comma-separated
 * text and back, and a message that carries that text as UTF-8 after a header holding a type and
 * the text's byte count, both big-endian. The sender builds the whole message and returns nothing
 * when the text is too long. The reader takes the bytes in any slices and moves from needMore to
 * complete, or to refused on a wrong type, an oversized count or text that is not valid UTF-8.
 */
#include "platform/single_instance_message.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <cstdint>
#include <ostream>

// Declared in Qt's namespace so that gtest finds it through argument-dependent lookup and prints a
// failing list as quoted items instead of raw bytes.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QStringList &list, std::ostream *os)
{
  *os << "[";
  for (qsizetype i = 0; i < list.size(); ++i)
    *os << (i ? ", " : "") << '\'' << list[i].toStdString() << '\'';
  *os << "]";
}
QT_END_NAMESPACE

namespace inkory {
namespace {

// ---- the delimited text, both ways --------------------------------------------------

struct CodecCase {
  const char *name;
  QStringList params;
  const char *text;  // UTF-8
};

// An item is quoted when it holds a blank, comma, quote or control character, with inner quotes
// doubled. A lone empty item is written as "" because empty text already means no items, while an
// empty item beside others stays bare, as in {"a", ""} giving "a,".
const CodecCase kCodecCases[] = {
    {"no items", {}, ""},
    {"one empty item", {""}, R"("")"},
    {"plain item", {"abc"}, "abc"},
    {"sign-in URL",
     {"ostrelinkory://signin/?authResponse=eyJ0eXAiOiJKV1QifQ.e30.c2ln"},
     "ostrelinkory://signin/?authResponse=eyJ0eXAiOiJKV1QifQ.e30.c2ln"},
    {"two items", {"a", "b"}, "a,b"},
    {"space", {"two words"}, R"("two words")"},
    {"leading and trailing spaces", {" padded "}, R"(" padded ")"},
    {"only a space", {" "}, R"(" ")"},
    {"comma", {"a,b"}, R"("a,b")"},
    {"quotes doubled", {R"(say "hi")"}, R"("say ""hi""")"},
    {"lone quote", {R"(")"}, R"("""")"},
    {"quote inside a plain-looking word", {R"(a"b)"}, R"("a""b")"},
    {"control characters", {"tab\there", "line\nbreak"}, "\"tab\there\",\"line\nbreak\""},
    {"two empty items", {"", ""}, ","},
    {"empty item last", {"a", ""}, "a,"},
    {"empty item first", {"", "a"}, ",a"},
    {"empty item between", {"a", "", "b"}, "a,,b"},
    {"three empty items", {"", "", ""}, ",,"},
    {"empty item beside a quoted one", {"", "x y"}, R"(,"x y")"},
    {"not ASCII",
     {"\xC3\xA9t\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x96\x8C"},
     "\xC3\xA9t\xC3\xA9,\xE6\x97\xA5\xE6\x9C\xAC,\xF0\x9F\x96\x8C"},
    {"byte-order mark at the start", {"\xEF\xBB\xBFx"}, "\xEF\xBB\xBFx"},
    {"mixed", {"--flag", "a b,c", "", R"(")"}, R"(--flag,"a b,c",,"""")"},
};

// Checking both directions makes each text the one exact encoding of its list, not just one that
// decodes back.
TEST(ParamsDelimitedText, EncodesAndDecodesEachCase)
{
  for (const CodecCase &c : kCodecCases) {
    SCOPED_TRACE(c.name);
    const QString text = QString::fromUtf8(c.text);
    EXPECT_EQ(paramsToDelimitedText(c.params), text);
    EXPECT_EQ(paramsFromDelimitedText(text), c.params);
  }
}

// Texts that no sender writes still decode by the same rules, and never fail.
TEST(ParamsDelimitedText, DecodesForeignTexts)
{
  // Blanks around an unquoted item are dropped and also end it. A closing quote followed by
  // letters starts a new item, as "a"b gives a and b. An unclosed quote runs to the end of the
  // text.
  const struct {
    const char *text;
    QStringList params;
  } cases[] = {
      {"  a ,  b  ", {"a", "b"}},   {"a b", {"a", "b"}},  // a blank ends an unquoted item
      {"\"unclosed", {"unclosed"}}, {"\"a\"b", {"a", "b"}},  {"\"a\"\"", {"a\""}}, {"   ", {}}, {",", {"", ""}},
      {"a,,", {"a", "", ""}},       {"\"\",\"\"", {"", ""}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(paramsFromDelimitedText(QString::fromUtf8(c.text)), c.params);
  }
}

// ---- the message on the socket ------------------------------------------------------

QByteArray header(std::uint32_t type, std::uint32_t size)
{
  // Writes only the header, with any type and size, so tests can forge messages that paramsMessage
  // would never build.
  QByteArray bytes(kParamsHeaderSize, '\0');
  qToBigEndian(type, bytes.data());
  qToBigEndian(size, bytes.data() + 4);
  return bytes;
}

TEST(ParamsMessage, ArrivesWholeWhateverThePieces)
{
  const QStringList params{"ostrelinkory://signin/?authResponse=abc", "x y", ""};
  const std::optional<QByteArray> message = paramsMessage(params);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->left(kParamsHeaderSize),
            header(kParamsMessageType, std::uint32_t(paramsToDelimitedText(params).toUtf8().size())));
  // Slices of 1, 3 and 8 bytes cut the header and the text at different places. Because needMore
  // is required before every feed, the reader may not finish early.
  for (qsizetype piece : {qsizetype(1), qsizetype(3), qsizetype(8), message->size()}) {
    SCOPED_TRACE(piece);
    ParamsMessageReader reader;
    for (qsizetype at = 0; at < message->size(); at += piece) {
      ASSERT_EQ(reader.state(), ParamsMessageReader::State::needMore);
      reader.feed(QByteArrayView(*message).sliced(at, std::min(piece, message->size() - at)));
    }
    ASSERT_EQ(reader.state(), ParamsMessageReader::State::complete);
    EXPECT_EQ(reader.params(), params);
    EXPECT_EQ(reader.bytesWanted(), 0);
  }
}

TEST(ParamsMessage, EmptyListIsAHeaderAlone)
{
  const std::optional<QByteArray> message = paramsMessage({});
  ASSERT_TRUE(message);
  EXPECT_EQ(*message, header(kParamsMessageType, 0));
  ParamsMessageReader reader;
  EXPECT_EQ(reader.feed(*message), ParamsMessageReader::State::complete);
  EXPECT_TRUE(reader.params().isEmpty());
}

TEST(ParamsMessage, LeavesBytesAfterTheMessageUnread)
{
  const QByteArray message = *paramsMessage({"a"});
  ParamsMessageReader reader;
  EXPECT_EQ(reader.bytesWanted(), kParamsHeaderSize);
  // The reader stops at the size its header declared, so the forged second header and the trailing
  // bytes are left for a later read.
  EXPECT_EQ(reader.feed(message + header(99, 5) + "junk"), ParamsMessageReader::State::complete);
  EXPECT_EQ(reader.params(), QStringList{"a"});
}

TEST(ParamsMessage, SizeLimitHoldsOnBothSides)
{
  // One item of plain letters: the text is exactly the item.
  const QString atLimit(kMaxParamsText, u'x');
  const std::optional<QByteArray> largest = paramsMessage({atLimit});
  ASSERT_TRUE(largest);
  ParamsMessageReader reader;
  EXPECT_EQ(reader.feed(*largest), ParamsMessageReader::State::complete);
  EXPECT_EQ(reader.params(), QStringList{atLimit});

  // One more letter than the limit makes the sender return nothing rather than a message.
  EXPECT_FALSE(paramsMessage({atLimit + u'x'}));
  // Quoting counts: the limit is on the text that travels, in UTF-8.
  EXPECT_FALSE(paramsMessage({QString(kMaxParamsText / 2, u'"')}));
  // Each é takes two bytes in UTF-8, so this text is exactly the limit; one more character makes
  // it 2 bytes over.
  EXPECT_TRUE(paramsMessage({QString(kMaxParamsText / 2, QChar(0xE9))}));  // two bytes each
  EXPECT_FALSE(paramsMessage({QString(kMaxParamsText / 2 + 1, QChar(0xE9))}));

  // A receiver refuses a longer one from its header alone, before any text.
  ParamsMessageReader tooLong;
  // The reader refuses on the header alone, and bytesWanted drops to 0 so that a caller stops
  // reading.
  EXPECT_EQ(tooLong.feed(header(kParamsMessageType, std::uint32_t(kMaxParamsText) + 1)),
            ParamsMessageReader::State::refused);
  EXPECT_EQ(tooLong.bytesWanted(), 0);
  ParamsMessageReader huge;
  EXPECT_EQ(huge.feed(header(kParamsMessageType, 0xFFFFFFFFu)), ParamsMessageReader::State::refused);
}

TEST(ParamsMessage, RefusesOtherTypesAndTextThatIsNotUtf8)
{
  // Overlong forms and encoded surrogates are refused too, so the check follows strict UTF-8 and
  // not just the byte patterns. After a refusal the list stays empty.
  const struct {
    const char *name;
    QByteArray bytes;
  } cases[] = {
      {"type 0", header(0, 1) + "a"},
      {"type 2", header(2, 1) + "a"},
      {"stray continuation byte", header(kParamsMessageType, 3) + "a\x80z"},
      {"cut multi-byte character", header(kParamsMessageType, 2) + "a\xC3"},
      {"overlong encoding", header(kParamsMessageType, 2) + "\xC0\xAF"},
      {"encoded surrogate", header(kParamsMessageType, 3) + "\xED\xA0\x80"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ParamsMessageReader reader;
    EXPECT_EQ(reader.feed(c.bytes), ParamsMessageReader::State::refused);
    EXPECT_TRUE(reader.params().isEmpty());
  }
}

}  // namespace
}  // namespace inkory
