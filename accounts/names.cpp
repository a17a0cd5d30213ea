/*
 * Turns UTF-8 text into a checked, composed name, and a name into the keys by which two names are
 * compared for looking alike. Text is widened to UTF-16, which the ICU transforms used here work
 * on, run through them, and narrowed to UTF-8 again at the end. A failed ICU step travels as
 * nullopt: normalized_name answers it with a refusal, while look_alike_keys_of falls back on the
 * name as it stands. Apart from the spoof checker, nothing is kept between calls.
 */
#include "accounts/names.hpp"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/uspoof.h>
#include <unicode/utf16.h>

#include <memory>
#include <vector>

#include "accounts/text_bounds.hpp"

namespace tally::accounts {
namespace {

using utf16 = std::u16string;

std::optional<utf16> to_utf16(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
    // The first call has no buffer and only measures, so the overflow code is its normal result.
    // Malformed UTF-8 gives a different error, and that one ends here.
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    utf16 out(static_cast<std::size_t>(length), u'\0');
    // ICU functions return at once when the status handed to them already holds a failure, so the
    // overflow left by the measuring call must be cleared first.
    status = U_ZERO_ERROR;
    // The buffer has no room for a terminator. ICU reports that as a warning, which U_FAILURE does
    // not count.
    u_strFromUTF8(out.data(), length, nullptr, text.data(), static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    return out;
}

// Has no failure result: its callers pass only text that ICU made from valid UTF-8.
std::string to_utf8(const utf16& text) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strToUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
    std::string out(static_cast<std::size_t>(length), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), length, nullptr, text.data(), static_cast<int32_t>(text.size()), &status);
    return out;
}

// Runs one of ICU's UTF-16 transforms that report the length they need: asked once with room for the
// input's length twice over, and again with what it asked for when that was not enough.
template <typename Transform>
std::optional<utf16> transformed(const utf16& text, Transform run) {
    // Five units of input get room for 26. The fixed 16 keeps very short text that grows a lot
    // from needing the second run.
    utf16 out(text.size() * 2 + 16, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = run(text.data(), static_cast<int32_t>(text.size()), out.data(), static_cast<int32_t>(out.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        // On overflow `length` is the full size needed, so the second run cannot fall short in the
        // same way.
        out.assign(static_cast<std::size_t>(length), u'\0');
        status = U_ZERO_ERROR;
        length = run(text.data(), static_cast<int32_t>(text.size()), out.data(), length, &status);
    }
    if (U_FAILURE(status)) return std::nullopt;
    // Cuts off the unused room: when five units compose to four, 4 of the 26 stay.
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// An "e" followed by U+0301 comes out as the single U+00E9, so both spellings end as the same
// bytes. The normalizer belongs to ICU and must not be closed.
std::optional<utf16> nfc(const utf16& text) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* composed = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status)) return std::nullopt;
    return transformed(text, [composed](const UChar* in, int32_t n, UChar* out, int32_t room, UErrorCode* s) {
        return unorm2_normalize(composed, in, n, out, room, s);
    });
}

struct close_checker {
    void operator()(USpoofChecker* checker) const { uspoof_close(checker); }
};

// One checker for the process: it is only read once made (uspoof_getSkeleton takes it const).
const USpoofChecker* spoof_checker() {
    // Made by the first caller while any others wait. A failure is kept as well: every later call
    // then gets nullptr.
    static const std::unique_ptr<USpoofChecker, close_checker> checker = [] {
        UErrorCode status = U_ZERO_ERROR;
        USpoofChecker* made = uspoof_open(&status);
        if (U_FAILURE(status)) {
            uspoof_close(made);
            made = nullptr;
        }
        return std::unique_ptr<USpoofChecker, close_checker>(made);
    }();
    return checker.get();
}

}  // namespace

base::expected<std::string, name_refusal> normalized_name(std::string_view text) {
    if (text.empty()) return base::unexpected(name_refusal{"must not be empty"});
    const auto wide = to_utf16(text);
    if (!wide) return base::unexpected(name_refusal{"must be UTF-8 text"});
    // All checks below run on the composed text, so what is judged is what will be stored.
    const auto composed = nfc(*wide);
    if (!composed) return base::unexpected(name_refusal{"could not be put in Unicode's composed form"});
    std::vector<UChar32> characters;
    for (int32_t at = 0; at < static_cast<int32_t>(composed->size());) {
        UChar32 c;
        // Moves `at` on by one or two units. U+1F600 takes two and becomes one entry, so the
        // category tests see whole characters and not halves of surrogate pairs.
        U16_NEXT(composed->data(), at, static_cast<int32_t>(composed->size()), c);
        characters.push_back(c);
    }
    // front() and back() need at least one character, which the check for empty text at the top
    // ensures.
    if (u_isUWhiteSpace(characters.front()) || u_isUWhiteSpace(characters.back()))
        return base::unexpected(name_refusal{"must not start or end with white space"});
    for (UChar32 c : characters) {
        const auto type = static_cast<UCharCategory>(u_charType(c));
        if (type == U_CONTROL_CHAR) return base::unexpected(name_refusal{"must not hold control characters"});
        // This category includes the zero-width joiner, so emoji sequences built with it are
        // refused too.
        if (type == U_FORMAT_CHAR)
            return base::unexpected(name_refusal{"must not hold invisible format characters (such as a zero-width space "
                                                 "or a change of writing direction)"});
    }
    return to_utf8(*composed);
}

base::expected<std::string, name_refusal> normalized_task_name(std::string_view text) {
    auto name = normalized_name(text);
    // Length is judged after composing, on the form to be stored. A refusal from normalized_name
    // passes through unchanged.
    if (name && task_name_too_long(*name))
        return base::unexpected(name_refusal{"may be at most " + std::to_string(longest_task_name) + " characters long"});
    return name;
}

look_alike_keys look_alike_keys_of(std::string_view name) {
    // Both keys start as the name itself, and each is replaced only if its own transforms succeed.
    look_alike_keys keys{std::string(name), std::string(name)};
    const auto wide = to_utf16(name);
    // ICU's data is built into the library, so a checker that cannot be made is no case to plan for:
    // the names are then compared as they are
    const USpoofChecker* checker = spoof_checker();
    if (!wide || !checker) return keys;
    const auto skeleton = [checker](const utf16& text) {
        return transformed(text, [checker](const UChar* in, int32_t n, UChar* out, int32_t room, UErrorCode* s) {
            return uspoof_getSkeleton(checker, 0, in, n, out, room, s);
        });
    };
    const auto folded = transformed(*wide, [](const UChar* in, int32_t n, UChar* out, int32_t room, UErrorCode* s) {
        // u_strFoldCase takes the destination before the source, unlike the other transforms,
        // hence the swapped arguments.
        return u_strFoldCase(out, room, in, n, U_FOLD_CASE_DEFAULT, s);
    });
    if (auto plain = skeleton(*wide)) keys.as_written = to_utf8(*plain);
    if (folded)
        if (auto of_folded = skeleton(*folded)) keys.case_folded = to_utf8(*of_folded);
    return keys;
}

bool is_format_character(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR; }

}  // namespace tally::accounts
