/*
 * Checks shell_quote in two ways: against exact expected text for chosen words, and by letting
 * real shells read generated words back. The first fixes the form of the quoting, such as which
 * words stay bare; the second proves the meaning, whatever the form. For the round trip, one
 * script prints each word followed by a NUL, and the output is cut at the NULs and compared with
 * the words by position.
 */
#include "builder/catalogue.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <random>

using namespace tarnwick;
using namespace testing_support;

// A word of safe characters stays bare, and other words go into single quotes. A single quote
// inside closes the quoting, adds itself in double quotes and opens it again, so it's becomes
// 'it', "'" and 's' joined together. The empty word needs its two quotes, or the argument would
// vanish.
TEST(ShellQuote, Examples) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "''"},
        {"sudo", "sudo"},
        {"--dry-run", "--dry-run"},
        {"core,development,python,node", "core,development,python,node"},
        {"/opt/tarnwick/tarnwick.sh", "/opt/tarnwick/tarnwick.sh"},
        {"libstdc++6,g++:amd64,a.b-c_d@e%f=g", "libstdc++6,g++:amd64,a.b-c_d@e%f=g"},
        {"/home/Ann Lee/tarnwick.sh", "'/home/Ann Lee/tarnwick.sh'"},
        {"it's", "'it'\"'\"'s'"},
        {"'", "''\"'\"''"},
        {"$HOME", "'$HOME'"},
        {"`id`", "'`id`'"},
        {"a\\b", "'a\\b'"},
        {"line\nbreak", "'line\nbreak'"},
        {"caf\xc3\xa9", "'caf\xc3\xa9'"},
        {"a\"b", "'a\"b'"},
        {"*", "'*'"},
        {"~", "'~'"},
    };
    for (const auto& [word, quoted] : cases) EXPECT_EQ(shell_quote(word), quoted) << word;
}

namespace {

// Words drawn from an alphabet that holds every safe character and the
// characters a shell treats specially; a few hundred of them, reproducibly.
std::vector<std::string> generated_words() {
    // Some pieces are longer than one character: whole UTF-8 sequences, expansions a shell would
    // carry out, and the very text that stands for a quoted single quote.
    const std::vector<std::string> alphabet = {
        "a", "Z", "0", "9", "@", "%", "+", "=", ":", ",", ".", "/", "-", "_", " ", "\t", "\n", "'", "\"", "$",
        "`", "\\", "!", "*", "?", "[", "]", "{", "}", "(", ")", "<", ">", "|", "&", ";", "#", "~", "^",
        "\xc3\xa9", "\xe2\x80\xa2", "\xf0\x9f\x98\x80", "$(id)", "${x}", "'\"'"};
    // The seed is fixed and the standard defines this generator's output exactly. Plain remainders
    // are used below because the results of the library's distributions may differ between
    // implementations.
    std::mt19937 rng(20261215);
    std::vector<std::string> words{""};
    for (const auto& a : alphabet) words.push_back(a);
    std::string all_safe;
    for (char c = 'a'; c <= 'z'; ++c) all_safe += c;
    for (char c = 'A'; c <= 'Z'; ++c) all_safe += c;
    for (char c = '0'; c <= '9'; ++c) all_safe += c;
    all_safe += "@%+=:,./-_";
    words.push_back(all_safe);
    // A word has 0 to 11 pieces. Empty and repeated words may come up, which does no harm as words
    // are compared by position.
    while (words.size() < 400) {
        std::string w;
        const size_t len = rng() % 12;
        for (size_t i = 0; i < len; ++i) w += alphabet[rng() % alphabet.size()];
        words.push_back(w);
    }
    return words;
}

}  // namespace

// Every quoted word, read back by a real shell, is exactly the original word.
TEST(ShellQuote, RealShellsReadWordsBack) {
    const auto words = generated_words();
    TempDir tmp;
    std::string script;
    // Words may hold newlines but never a NUL, so only a NUL can end them without doubt. The %s
    // format prints backslashes in a word unchanged.
    for (const auto& w : words) script += "printf '%s\\0' " + shell_quote(w) + "\n";
    spit(tmp / "words.sh", script);
    for (const char* shell : {"sh", "bash"}) {
        Outcome o = run({shell, tmp / "words.sh"}, {}, false);
        ASSERT_EQ(o.status, 0) << shell;
        std::vector<std::string> back;
        size_t start = 0;
        // Two NULs in a row yield an empty word, so the empty string survives the round trip.
        for (size_t i = 0; i < o.out.size(); ++i)
            if (o.out[i] == '\0') {
                back.push_back(o.out.substr(start, i - start));
                start = i + 1;
            }
        // The loop below indexes back by the positions of words, so unequal sizes must stop the
        // test here.
        ASSERT_EQ(back.size(), words.size()) << shell;
        for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(back[i], words[i]) << shell << " word " << i;
    }
}
