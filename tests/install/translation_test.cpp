// The installed catalogues as a program that names no text domain sees them:
// the manager's shutdown dialog and the library's stock Cancel button, under
// LANGUAGE with a locale other than C (the only case in which the C library
// honours LANGUAGE).
#include <cstdlib>
#include <libintl.h>
#include <locale.h>
#include <ostream>

#include "display_fixture.hpp"

namespace {

struct language_case {
    const char *language;
    const char *title;    // the dialog's label
    const char *cancel;   // the stock button of the library
    const char *shutdown; // the manager's own button
};

void PrintTo(const language_case &c, std::ostream *out) { *out << c.language; }

class Translated : public manager_test::Display,
                   public ::testing::WithParamInterface<language_case> {
protected:
    void SetUp() override
    {
        Display::SetUp();
        setenv("LANGUAGE", GetParam().language, 1);
        ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
        // The compiled catalogues of the build, under the default domain.
        ASSERT_NE(bindtextdomain("messages", ZUVO_LOCALE_DIR), nullptr);
    }
    void TearDown() override
    {
        Display::TearDown();
        setlocale(LC_ALL, "C");
        unsetenv("LANGUAGE");
    }
};

TEST_P(Translated, ShutdownDialogAndStockButton)
{
    const language_case &c = GetParam();
    start(320, 240);
    // Press Cancel, the first of the dialog's two buttons, once it waits.
    m_server->on(ZUVO_REQUEST_REPAINT_SCREEN)
        .nth(1)
        .then([](zuvo::testing::session &s, const zuvo::testing::request &) {
            s.press(s.created(ZUVO_REQUEST_NEW_BUTTON, -2), 0x80000003);
        });
    const auto before = m_server->requests_of(ZUVO_REQUEST_NEW_BUTTON);
    ASSERT_FALSE(before.empty());
    press(m_server->created(ZUVO_REQUEST_NEW_BUTTON, static_cast<int>(before.size()) - 1),
          manager_port_shutdown);

    const auto labels = m_server->requests_of(ZUVO_REQUEST_NEW_LABEL);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(text_of<ZUVO_REQUEST_NEW_LABEL>(labels[0], "text"), c.title);
    const auto buttons = m_server->requests_of(ZUVO_REQUEST_NEW_BUTTON);
    ASSERT_EQ(buttons.size(), before.size() + 2);
    EXPECT_EQ(text_of<ZUVO_REQUEST_NEW_BUTTON>(buttons[before.size()], "picture"), "cancel.tga");
    EXPECT_EQ(text_of<ZUVO_REQUEST_NEW_BUTTON>(buttons[before.size()], "text"), c.cancel);
    EXPECT_EQ(text_of<ZUVO_REQUEST_NEW_BUTTON>(buttons[before.size() + 1], "picture"),
              "turnoff.tga");
    EXPECT_EQ(text_of<ZUVO_REQUEST_NEW_BUTTON>(buttons[before.size() + 1], "text"), c.shutdown);
    EXPECT_EQ(global_exit, 0) << "Cancel was chosen";
}

INSTANTIATE_TEST_SUITE_P(
    Languages, Translated,
    ::testing::Values(language_case{"de", "Aktion wählen", "Abbrechen", "Herunterfahren"},
                      language_case{"fr", "Choisir une action", "Annuler", "Éteindre"},
                      // No catalogue for the language: the English texts stay.
                      language_case{"sv", "Choose action", "Cancel", "Shutdown"}),
    [](const ::testing::TestParamInfo<language_case> &info) {
        return std::string(info.param.language);
    });

} // namespace
