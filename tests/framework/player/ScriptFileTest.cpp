/*
 * Tests for ParseScriptFile, which reads a line-based script into a ScriptFile: an optional
 * transcript path and sections keyed by movie, each holding steps with an action, name, time-out,
 * answer, words and source line. Steps before any movie line go into a section whose movie is "*".
 * SplitScriptWords splits each line into words, keeping quoted text whole with backslash escapes
 * and dropping a # comment outside quotes. A bad line makes the parse fail with "line N: message",
 * where N counts every physical line. SectionFor then picks the section for a movie's URL or path.
 */
#include "framework/player/ScriptFile.h"

#include <gtest/gtest.h>
#include <ostream>

namespace {

using fw::ParseScriptFile;
using fw::ScriptAction;
using fw::ScriptFile;

TEST(ScriptFileTest, ReadsEveryKindOfStepIntoTheSectionsOfTheirMovies) {
    ScriptFile script;
    std::string error;
    ASSERT_TRUE(ParseScriptFile("# a comment\n"
                                "transcript /tmp/out.txt\r\n"
                                "\n"
                                "movie clientloading.swf\n"
                                "  await setMsg 5000 \"系统 启动\"\n"
                                "movie kvclient.swf\n"
                                "request _ac_cacheexist \"a b/c.mp3\" \"say \\\"hi\\\"\" \"\"\n"
                                "wait 250\n"
                                "fetch {origin}/kvclient.swf\n"
                                "variable port\n"
                                "note all  done\n"
                                "close\n",
                                script, error))
        << error;
    EXPECT_EQ(script.transcript, "/tmp/out.txt");
    ASSERT_EQ(script.sections.size(), 2u);
    ASSERT_EQ(script.sections[0].steps.size(), 1u);
    const fw::ScriptStep& await = script.sections[0].steps[0];
    EXPECT_EQ(await.action, ScriptAction::Await);
    EXPECT_EQ(await.name, "setMsg");
    EXPECT_EQ(await.milliseconds, 5000);
    // The quoted text after the time-out stays one word, inner blank included.
    EXPECT_EQ(await.words, std::vector<std::string>{"系统 启动"});
    EXPECT_EQ(await.line, 5);

    const auto& steps = script.sections[1].steps;
    ASSERT_EQ(steps.size(), 6u);
    EXPECT_EQ(steps[0].action, ScriptAction::Request);
    EXPECT_EQ(steps[0].name, "_ac_cacheexist");
    // Inside quotes an escaped quote becomes a plain quote, and "" gives an empty word rather than
    // no word.
    EXPECT_EQ(steps[0].words, (std::vector<std::string>{"a b/c.mp3", "say \"hi\"", ""}));
    EXPECT_EQ(steps[1].action, ScriptAction::Wait);
    EXPECT_EQ(steps[1].milliseconds, 250);
    EXPECT_EQ(steps[2].action, ScriptAction::Fetch);
    EXPECT_EQ(steps[2].words, std::vector<std::string>{"{origin}/kvclient.swf"});
    EXPECT_EQ(steps[3].action, ScriptAction::Variable);
    // The note's words are joined with single blanks, so the double blank in "all  done" comes
    // back as one.
    EXPECT_EQ(steps[4].words, std::vector<std::string>{"all done"});
    EXPECT_EQ(steps[5].action, ScriptAction::Close);
}

// A repeat line reads a time-out, an answer, a request name and then that request's words. A
// number after a fetch URL becomes that step's time-out.
TEST(ScriptFileTest, RepeatKeepsItsAnswerAndRequestAndFetchMayWaitForTheFile) {
    ScriptFile script;
    std::string error;
    ASSERT_TRUE(ParseScriptFile(
        "repeat 3000 1 _ac_cacheexist http://localhost/a.mp3\nfetch {origin}/a.mp3 2000\n", script, error))
        << error;
    const auto& steps = script.sections.at(0).steps;
    EXPECT_EQ(steps[0].action, ScriptAction::Repeat);
    EXPECT_EQ(steps[0].milliseconds, 3000);
    EXPECT_EQ(steps[0].answer, "1");
    EXPECT_EQ(steps[0].name, "_ac_cacheexist");
    EXPECT_EQ(steps[0].words, std::vector<std::string>{"http://localhost/a.mp3"});
    EXPECT_EQ(steps[1].action, ScriptAction::Fetch);
    EXPECT_EQ(steps[1].milliseconds, 2000);
}

// When the word after an await name is not a number, it is taken as the text, and the time-out
// stays kDefaultAwaitMs.
TEST(ScriptFileTest, AwaitWithoutTimeOutWaitsThirtySecondsAndATextMayFollowTheName) {
    ScriptFile script;
    std::string error;
    ASSERT_TRUE(ParseScriptFile("await setJProgress\nawait setMsg 完成\n", script, error)) << error;
    const auto& steps = script.sections.at(0).steps;
    EXPECT_EQ(steps[0].milliseconds, fw::kDefaultAwaitMs);
    EXPECT_TRUE(steps[0].words.empty());
    EXPECT_EQ(steps[1].milliseconds, fw::kDefaultAwaitMs);
    EXPECT_EQ(steps[1].words, std::vector<std::string>{"完成"});
}

// One SplitScriptWords case: an input line and the words it must yield.
struct WordsOfLine {
    const char* line;
    std::vector<std::string> words;
};

// Makes a failing case print as its script line in the test output.
void PrintTo(const WordsOfLine& c, std::ostream* out) {
    *out << c.line;
}

class ScriptWordsTest : public ::testing::TestWithParam<WordsOfLine> {};

TEST_P(ScriptWordsTest, SplitsAtBlanksKeepsQuotedWordsAndLeavesOutComments) {
    std::vector<std::string> words;
    ASSERT_TRUE(fw::SplitScriptWords(GetParam().line, words));
    EXPECT_EQ(words, GetParam().words);
}

// A # ends the line even with no blank before it, but not inside quotes, so a quoted URL fragment
// survives. An escaped backslash gives one backslash, and tabs and a trailing CR count as blanks.
INSTANTIATE_TEST_SUITE_P(
    Lines, ScriptWordsTest,
    ::testing::Values(WordsOfLine{"# a whole line", {}}, WordsOfLine{"   # indented", {}},
                      WordsOfLine{"wait 100 # pause", {"wait", "100"}},
                      WordsOfLine{"wait 100#pause", {"wait", "100"}},
                      WordsOfLine{"note \"# not a comment\" # but this is", {"note", "# not a comment"}},
                      WordsOfLine{"note \"a\"#b", {"note", "a"}},
                      WordsOfLine{"fetch \"http://h/a.txt?t=1#a0s1px#\"",
                                  {"fetch", "http://h/a.txt?t=1#a0s1px#"}},
                      WordsOfLine{"note \"say \\\"hi\\\" \\\\\" \"\"", {"note", "say \"hi\" \\", ""}},
                      WordsOfLine{"\tnote\t a \r", {"note", "a"}}));

TEST(ScriptFileTest, ACommentAfterAStepLeavesTheStepAsItIs) {
    ScriptFile script;
    std::string error;
    ASSERT_TRUE(ParseScriptFile("movie kvclient.swf # the main movie\n"
                                "wait 100 # pause\n"
                                "close # done\n",
                                script, error))
        << error;
    ASSERT_EQ(script.sections.size(), 1u);
    EXPECT_EQ(script.sections[0].movie, "kvclient.swf");
    const auto& steps = script.sections[0].steps;
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].action, ScriptAction::Wait);
    EXPECT_EQ(steps[0].milliseconds, 100);
    EXPECT_EQ(steps[0].line, 2);
    EXPECT_EQ(steps[1].action, ScriptAction::Close);
    EXPECT_EQ(steps[1].line, 3);
}

struct BadLine {
    const char* text;
    const char* error;
};

void PrintTo(const BadLine& line, std::ostream* out) {
    *out << line.text;
}

class ScriptFileRefusesTest : public ::testing::TestWithParam<BadLine> {};

TEST_P(ScriptFileRefusesTest, NamesTheLineAndWhatIsWrong) {
    ScriptFile script;
    std::string error;
    EXPECT_FALSE(ParseScriptFile(std::string("note fine\n") + GetParam().text, script, error));
    EXPECT_EQ(error, std::string("line 2: ") + GetParam().error);
}

// Wait refuses words that are not numbers, negatives, anything just over one day of milliseconds,
// and values too large for an integer, all with one message. A comment after wait leaves it with
// no number, and a # inside an open quote does not close the line early.
INSTANTIATE_TEST_SUITE_P(
    Lines, ScriptFileRefusesTest,
    ::testing::Values(BadLine{"request \"open", "a quote is not closed"},
                      BadLine{"jump 3", "unknown step \"jump\""}, BadLine{"request", "request needs a name"},
                      BadLine{"wait soon", "wait takes a number of milliseconds"},
                      BadLine{"wait -5", "wait takes a number of milliseconds"},
                      BadLine{"wait 86400001", "wait takes a number of milliseconds"},
                      BadLine{"wait 99999999999999999999", "wait takes a number of milliseconds"},
                      BadLine{"await", "await takes a name, a time-out and a text"},
                      BadLine{"await setMsg 10 a b", "await takes a name, a time-out and a text"},
                      BadLine{"fetch", "fetch takes one URL and a time-out"},
                      BadLine{"fetch a b", "fetch takes one URL and a time-out"},
                      BadLine{"repeat 10 0", "repeat takes a time-out, an answer and a request"},
                      BadLine{"repeat soon 0 _ac_getvar", "repeat takes a time-out, an answer and a request"},
                      BadLine{"repeat 10 0 \"\"", "repeat needs a name"},
                      BadLine{"movie", "movie takes one name"},
                      BadLine{"transcript a b", "transcript takes one path"},
                      BadLine{"close now", "close takes nothing"},
                      BadLine{"wait # no time", "wait takes a number of milliseconds"},
                      BadLine{"note \"open # not a comment", "a quote is not closed"}));

TEST(ScriptFileTest, AnErrorNamesItsLineCountingBlankAndCommentLines) {
    ScriptFile script;
    std::string error;
    EXPECT_FALSE(ParseScriptFile("# first\n\nmovie a.swf\r\n  # fourth\nwait 10 # fine\njump\nwait x\n",
                                 script, error));
    EXPECT_EQ(error, "line 6: unknown step \"jump\"");
}

// The section named kvclient.swf matches a URL ending in that name. Any other movie, even a
// Windows path, falls back to "*". The second parse reuses the same script and leaves no "*"
// section, so SectionFor returns null. This shows a parse replaces the sections it had before.
TEST(ScriptFileTest, AMovieGetsTheSectionOfItsNameBeforeTheSectionForAnyMovie) {
    ScriptFile script;
    std::string error;
    ASSERT_TRUE(ParseScriptFile("note any\nmovie kvclient.swf\nnote main\n", script, error)) << error;
    ASSERT_NE(script.SectionFor("http://localhost:5166/kvclient.swf"), nullptr);
    EXPECT_EQ(script.SectionFor("http://localhost:5166/kvclient.swf")->movie, "kvclient.swf");
    EXPECT_EQ(script.SectionFor("Z:\\bin\\clientloading.swf")->movie, "*");

    ASSERT_TRUE(ParseScriptFile("movie kvclient.swf\nnote main\n", script, error)) << error;
    EXPECT_EQ(script.SectionFor("Z:\\bin\\clientloading.swf"), nullptr);
}

} // namespace
