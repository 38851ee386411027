// Stock button texts pass through the application's message catalogue.
#include "fixture.hpp"

#include <cstdlib>
#include <libintl.h>
#include <locale.h>

#include "kit.hpp"

namespace zuvo_test {
namespace {

// Gettext keeps its domain, locale and LANGUAGE per process, not per test, so SetUp points them at
// a catalogue built in a temporary folder and TearDown must put them back.
class StockTranslation : public connected_client {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.ok());
        const std::string &root = m_folder.path();
        // The empty msgid is the catalogue's header entry. "Exit" has no entry, which the fourth
        // case below relies on.
        ASSERT_TRUE(m_folder.write(
            "zuvotest.po",
            "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
            "msgid \"Cancel\"\nmsgstr \"Abbrechen\"\n\n"
            "msgid \"OK\"\nmsgstr \"Gut\"\n\n"
            "msgid \"Intro\"\nmsgstr \"Eingabe\"\n"));
        ASSERT_TRUE(m_folder.make_folder("de/LC_MESSAGES"));
        std::string msgfmt = "msgfmt -o '" + m_folder.file("de/LC_MESSAGES/zuvotest.mo") + "' '" +
                             m_folder.file("zuvotest.po") + "'";
        ASSERT_EQ(std::system(msgfmt.c_str()), 0);
        setenv("LANGUAGE", "de", 1);
        // GNU gettext ignores LANGUAGE while the message locale is plain "C", so another locale
        // has to be set.
        ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
        bindtextdomain("zuvotest", root.c_str());
        textdomain("zuvotest");
        start();
    }
    void TearDown() override
    {
        connected_client::TearDown();
        textdomain("messages");
        setlocale(LC_ALL, "C");
        unsetenv("LANGUAGE");
    }
    zuvo::testing::temp_folder m_folder{"zuvo-catalogue"};
};

TEST_F(StockTranslation, StockTextsAreTranslatedCallerTextsAreNot)
{
    // Columns are kind, expected picture, expected text and the caller's text. With kind 0,
    // "Cancel" must arrive unchanged although the catalogue would make it "Abbrechen".
    const std::tuple<uint32_t, const char *, const char *, const char *> cases[] = {
        {1, "ok.tga", "Gut", "own"},
        {2, "cancel.tga", "Abbrechen", "own"},
        {8, "arrow_intro.tga", "Eingabe", "own"},
        {3, "exit.tga", "Exit", "own"},      // no translation in the catalogue
        {0, "mine.tga", "Cancel", "Cancel"}, // an own text is sent as given
    };
    for (const auto &[kind, picture, text, own] : cases) {
        SCOPED_TRACE(kind);
        // Drops the previous round's request, so that the size check below counts this button
        // alone.
        server->clear_requests();
        zuvo_new_button(system, 0, 0x20000001, 0, 0, 10, 10, kind, "mine.tga", own, nullptr,
                        nullptr, 0, 0);
        auto sent = server->requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(text_of<ZUVO_REQUEST_NEW_BUTTON>(sent[0], "picture"), picture);
        EXPECT_EQ(text_of<ZUVO_REQUEST_NEW_BUTTON>(sent[0], "text"), text);
    }
}

} // namespace
} // namespace zuvo_test
