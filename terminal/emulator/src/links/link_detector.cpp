// The link pattern in ICU's regular-expression engine. The pattern is compiled once per
// detector and matched with one reusable matcher, each search capped in steps and stack.
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <terminal/emulator/link_detector.h>

namespace brisel {
namespace {

// Three alternatives: URLs of the listed schemes; paths with an explicit start ("../", "./",
// "~/", a shell variable, a hidden directory, a lone "/"); relative paths holding a ".".
constexpr const char16_t* pattern =
    uR"re((?:https?://|mailto:|ftp://|file:|ssh:|git://|ssh://|tel:|magnet:|ipfs://|ipns://|gemini://|gopher://|news:)(?:(?:\[[:0-9a-fA-F]+\](?::[0-9]+)?)|[\w\-.~:/?#@!$&*+,;=%](?:(?:[\(\[]\w*[\)\]]))?)+(?<![,.])|(?:\.\.\/|\.\/|(?<!\w)~\/|(?:[\w][\w\-.]*\/)*(?<!\w)\$[A-Za-z_]\w*\/|\.[\w][\w\-.]*\/|(?<![\w~\/])\/(?!\/))(?:(?=[\w\-.~:\/?#@!$&*+;=%]*\.)[\w\-.~:\/?#@!$&*+;=%]+(?:(?<!:) (?!\w+:\/\/)[\w\-.~:\/?#@!$&*+;=%]*[\/.])*(?<!:)(?: +(?= *$))?|(?![\w\-.~:\/?#@!$&*+;=%]*\.)[\w\-.~:\/?#@!$&*+;=%]+(?:(?<!:) (?!\w+:\/\/)[\w\-.~:\/?#@!$&*+;=%]+)*(?<!:)(?: +(?= *$))?)|(?=[\w\-.~:\/?#@!$&*+;=%]*\.)(?<!\w)[\w][\w\-.]*\/[\w\-.~:\/?#@!$&*+;=%]+(?:(?<!:) (?!\w+:\/\/)[\w\-.~:\/?#@!$&*+;=%]*[\/.])*(?<!:)(?: +(?= *$))?)re";

constexpr std::string_view linkCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~:/?#[]@!$&*+,;=%()";

} // namespace

struct LinkDetector::Engine {
    std::unique_ptr<icu::RegexPattern> compiledPattern;
    std::unique_ptr<icu::RegexMatcher> matcher;
    /// What the matcher holds between searches, so that it never refers to a caller's text.
    icu::UnicodeString idleText;
};

LinkDetector::LinkDetector() = default;
LinkDetector::~LinkDetector() = default;

const char16_t* LinkDetector::linkPattern() {
    return pattern;
}

bool LinkDetector::isAvailable() {
    if (compiled) {
        return engine != nullptr;
    }
    compiled = true;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    auto fresh = std::make_unique<Engine>();
    fresh->compiledPattern.reset(
        icu::RegexPattern::compile(icu::UnicodeString(pattern), 0, parseError, status));
    if (U_FAILURE(status) || fresh->compiledPattern == nullptr) {
        return false;
    }
    fresh->matcher.reset(fresh->compiledPattern->matcher(status));
    if (U_FAILURE(status) || fresh->matcher == nullptr) {
        return false;
    }
    fresh->matcher->setTimeLimit(searchTimeLimit, status);
    fresh->matcher->setStackLimit(searchStackLimit, status);
    if (U_FAILURE(status)) {
        return false;
    }
    engine = std::move(fresh);
    return true;
}

std::vector<LinkDetector::Match> LinkDetector::matches(std::u16string_view text) {
    std::vector<Match> found;
    if (!isAvailable() || text.empty()) {
        return found;
    }
    searched += static_cast<std::int64_t>(text.size());
    // A read-only alias: the matcher reads the caller's text and lets go of it before returning.
    const icu::UnicodeString alias(false, text.data(), static_cast<std::int32_t>(text.size()));
    icu::RegexMatcher& m = *engine->matcher;
    m.reset(alias);
    UErrorCode status = U_ZERO_ERROR;
    while (m.find(status) && U_SUCCESS(status)) {
        const std::int32_t start = m.start(status);
        const std::int32_t end = m.end(status);
        if (U_FAILURE(status)) {
            break;
        }
        found.push_back({start, end});
    }
    m.reset(engine->idleText);
    return found;
}

bool LinkDetector::isLinkCharacter(char32_t scalar) {
    return scalar < 0x80 &&
           linkCharacters.find(static_cast<char>(scalar)) != std::string_view::npos;
}

} // namespace brisel
