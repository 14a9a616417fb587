/*
 * Maps logical key ids to the Windows key codes used for listening and to the texts shown to the
 * user. Code and label lookups try the fixed table first and compute from contiguous id ranges
 * after that, so a table entry wins over a range. The display functions build on each other:
 * parseHotkey takes its texts from keyLabel, and isLetterOrNumberKey judges a key by that same
 * label, so a changed label can change which keys count as letters or digits.
 */
#include "talvo_app/hotkeys/logical_keys.h"

#include <QStringList>

namespace talvo {

namespace {

// A code of -1 marks a key that has a label but cannot be listened for, as with Escape and the
// side-less modifiers.
struct Named {
    LogicalKey key;
    int code;
    const char* label;
};

// Keys whose code and label are not computed from a range.
constexpr Named kNamed[] = {
    { LogicalKeys::controlLeft, 162, "Control Left" },
    { LogicalKeys::controlRight, 163, "Control Right" },
    { LogicalKeys::shiftLeft, 160, "Shift Left" },
    { LogicalKeys::shiftRight, 161, "Shift Right" },
    { LogicalKeys::altLeft, 164, "Alt Left" },
    { LogicalKeys::altRight, 165, "Alt Right" },
    // Stored settings rely on the meta keys listening for the Control codes.
    { LogicalKeys::metaLeft, 162, "Control Left" },
    { LogicalKeys::metaRight, 163, "Control Right" },
    { LogicalKeys::control, -1, "Control" },
    { LogicalKeys::shift, -1, "Shift" },
    { LogicalKeys::alt, -1, "Alt" },
    { LogicalKeys::meta, -1, "Meta" },
    { LogicalKeys::space, 32, " " },
    { LogicalKeys::enter, 13, "Enter" },
    { LogicalKeys::backspace, 8, "Backspace" },
    { LogicalKeys::tab, 9, "Tab" },
    { LogicalKeys::escape, -1, "Escape" },
    { LogicalKeys::arrowUp, 38, "Arrow Up" },
    { LogicalKeys::arrowDown, 40, "Arrow Down" },
    { LogicalKeys::arrowLeft, 37, "Arrow Left" },
    { LogicalKeys::arrowRight, 39, "Arrow Right" },
    { LogicalKeys::mediaRecord, 121, "Media Record" },
};

// Gives nullptr for a key outside the table, which sends the callers on to their range checks. The
// pointer stays valid because the table has static storage.
const Named* named(LogicalKey key)
{
    for (const auto& n : kNamed)
        if (n.key == key)
            return &n;
    return nullptr;
}

bool inRange(std::int64_t id, std::int64_t first, std::int64_t last)
{
    return id >= first && id <= last;
}

} // namespace

int windowsKeyCodeFromLogicalKey(LogicalKey key)
{
    const std::int64_t id = key.keyId;
    if (const auto* n = named(key))
        return n->code;
    // Ids and codes both run without gaps, so the distance from F1 carries over: F5 lies 4 past F1
    // and gives 112 + 4 = 116.
    if (inRange(id, LogicalKeys::f(1).keyId, LogicalKeys::f(15).keyId))
        return int(112 + (id - LogicalKeys::f(1).keyId));
    // Letter ids are lower case but the codes are the upper-case characters: 'c' gives 65 + (99 -
    // 97) = 67. An upper-case id would match nothing here, which is why LogicalKeys::letter folds
    // the case.
    if (inRange(id, 'a', 'z'))
        return int('A' + (id - 'a'));
    if (inRange(id, '0', '9'))
        return int(id);
    if (inRange(id, LogicalKeys::numpad(0).keyId, LogicalKeys::numpad(9).keyId))
        return int(96 + (id - LogicalKeys::numpad(0).keyId));
    return -1;
}

bool isModifierKey(LogicalKey key)
{
    using namespace LogicalKeys;
    for (auto m : { meta, metaLeft, metaRight, control, controlLeft, controlRight, shift, shiftLeft, shiftRight, alt,
             altLeft, altRight })
        if (key == m)
            return true;
    return false;
}

QString keyLabel(LogicalKey key)
{
    const std::int64_t id = key.keyId;
    if (const auto* n = named(key))
        return QString::fromLatin1(n->label);
    // Any id that fits in 32 bits is read as a character, even one with no key code: 0xe9 gives
    // "É". Upper-casing can lengthen the text, as "ß" becomes "SS".
    if (inRange(id, 0, 0xffffffff)) {
        const char32_t c = char32_t(id);
        return QString::fromUcs4(&c, 1).toUpper();
    }
    if (inRange(id, LogicalKeys::f(1).keyId, LogicalKeys::f(15).keyId))
        return QStringLiteral("F%1").arg(id - LogicalKeys::f(1).keyId + 1);
    if (inRange(id, LogicalKeys::numpad(0).keyId, LogicalKeys::numpad(9).keyId))
        return QStringLiteral("Numpad %1").arg(id - LogicalKeys::numpad(0).keyId);
    return {};
}

bool isLetterOrNumberKey(LogicalKey key)
{
    const QString label = keyLabel(key);
    // Longer labels such as "F5" and "Numpad 1" drop out here, so numpad digits do not count as
    // number keys.
    if (label.size() != 1)
        return false;
    // The label of the space key is also one character long, so length alone does not decide.
    const QChar c = label.at(0);
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
}

QString parseHotkey(const std::vector<LogicalKey>& keys)
{
    using namespace LogicalKeys;
    // The sided Win keys listen on the Control codes (stored settings rely on it), so they are shown
    // as the key that starts a dictation.
    static const std::pair<LogicalKey, const char*> kSymbols[] = {
        { meta, "Win" },
        { metaLeft, "Ctrl (Links)" },
        { metaRight, "Ctrl (Rechts)" },
        { control, "Ctrl" },
        { controlLeft, "Ctrl (Links)" },
        { controlRight, "Ctrl (Rechts)" },
        { shift, "Shift" },
        { shiftLeft, "Shift (Links)" },
        { shiftRight, "Shift (Rechts)" },
        { alt, "Alt" },
        { altLeft, "Alt (Links)" },
        { altRight, "Alt (Rechts)" },
    };
    // Two lists put the modifiers first whatever the input order: [letter('a'), shiftLeft] gives
    // "Shift (Links) + A".
    QStringList modifiers;
    QStringList labels;
    for (const LogicalKey key : keys) {
        bool isModifier = false;
        for (const auto& [modifier, symbol] : kSymbols) {
            if (key == modifier) {
                // [metaLeft, controlLeft] is one key.
                if (!modifiers.contains(QString::fromUtf8(symbol)))
                    modifiers << QString::fromUtf8(symbol);
                isModifier = true;
                break;
            }
        }
        if (isModifier)
            continue;
        QString label = keyLabel(key);
        // A key without a label is skipped, since an empty entry would leave a stray " + " in the
        // text.
        if (label.isEmpty())
            continue;
        if (isLetterOrNumberKey(key))
            label = label.toUpper();
        labels << label;
    }
    return (modifiers + labels).join(QStringLiteral(" + "));
}

} // namespace talvo
