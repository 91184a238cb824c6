#pragma once
// Puts the program's embedded fonts on disk under the per-user folder (Res/Fonts) and
// adds them to the fonts of the running program, so that the text styles could find
// them where the machine has none. Nothing in the program calls it: the styles take
// whatever faces are installed. Main thread (it needs the GUI application object).

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace inkory {

// The embedded fonts, in the order the font loading walks them.
enum class KXFontKind : int {
  InterBold,
  InterMedium,
  InterRegular,
  InterSemiBold,
  NexaBold,
  RobotoCondensedBold,
};
inline constexpr int kKXFontKindCount = 6;

// The font's resource name, e.g. "INTER-BOLD" ("" outside the enumeration).
const char *fontResourceName(KXFontKind kind);

// The bytes of the embedded font called name; nothing when there is no such resource.
using FontResourceReader = std::function<std::optional<QByteArray>(const QString &name)>;

// Reads the Qt resource ":/fonts/<name>".
std::optional<QByteArray> readEmbeddedFont(const QString &name);

// <local application data>/Ostrel/Inkory/Res/Fonts, without a trailing separator.
QString defaultFontFolder();

// Makes the embedded font named by fileName (resource name + extension, a plain file
// name) available: when folder/fileName does not exist yet, creates folder and writes
// the resource's bytes there; then adds the file to the program's fonts. A file that
// exists is never written again, only added. True when the font was added; false for a
// name with a separator, a missing resource, a file that cannot be written, or a font
// that Qt refuses.
bool installFont(const QString &fileName, const QString &folder, const FontResourceReader &read);
bool installFont(const QString &fileName);  // defaultFontFolder(), readEmbeddedFont

// Calls install with each kind's resource name + ".ttf" in ordinal order, every one of
// them whatever the others gave; returns the result for the last.
bool loadFontsWith(const std::function<bool(const QString &fileName)> &install);

}  // namespace inkory
