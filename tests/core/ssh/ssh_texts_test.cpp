/*
 * Checks that each listed SSH error's text is also a key in the translation table and has a
 * non-empty English entry.
 */
#include <gtest/gtest.h>

#include <core/ssh/nerim_ssh_error.h>
#include <core/ssh/ssh_texts.h>

namespace nerim {
namespace {

TEST(SSHTexts, EveryErrorTextIsAKeyWithAnEnglishEntry) {
    using Kind = NerimSSHError::Kind;
    // The kinds are listed by hand, so a new one is covered only once it is added here.
    for (auto kind : {Kind::hostKeyChanged, Kind::unsupportedKey, Kind::invalidChannel,
                      Kind::authenticationClosed, Kind::connectionClosed, Kind::timedOut}) {
        // This kind is built by its own function, which appends the endpoint to the text, as the
        // last check shows with "alpha:22".
        const std::string text = kind == Kind::hostKeyChanged
                                     ? NerimSSHError::hostKeyChanged("").what()
                                     : NerimSSHError(kind).what();
        bool found = false;
        for (const auto& entry : ssh_texts::all) {
            if (entry.key == text) {
                found = true;
                EXPECT_FALSE(entry.english.empty()) << text;
            }
        }
        EXPECT_TRUE(found) << text;
    }
    EXPECT_STREQ(NerimSSHError::hostKeyChanged("alpha:22").what(), "SSH 主机密钥已改变：alpha:22");
}

} // namespace
} // namespace nerim
