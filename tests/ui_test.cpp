// The menu toolkit, headless: text is measured at 8 pixels per byte and 10 pixels high.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ui/ui.h"

namespace {

// Without a title bar or frame the body starts right at the padding, which the coordinates
// expected below count on.
constexpr int WINDOW_OPTIONS = UI_OPT_NO_TITLE | UI_OPT_NO_RESIZE | UI_OPT_NO_FRAME;

// Holds one context and drives it as a program would: input is queued between frames, the next
// frame() acts on it, and the draw commands stay in ui.commands for the checks until another frame
// replaces them.
struct Ui : ::testing::Test {
    UiContext ui;

    void SetUp() override {
        // Tests that loop over cases call SetUp again, so that focus, held buttons and open
        // windows from one case do not leak into the next. The text callbacks are set after
        // ui_init and before the first frame, which may already measure text.
        ui_init(&ui);
        ui.text_width = [](const char* text, void*) { return 8 * (int)strlen(text); };
        ui.text_height = [](void*) { return 10; };
        frame([] {});  // windows take input from their second frame on
    }

    // One frame with a borderless window "W" at (0, 0, 400, 300); its layout body is
    // (5, 5, 390, 290) with the default padding.
    void frame(const std::function<void()>& body, UiRect rect = {0, 0, 400, 300}) {
        // The body and ui_end_window run only if the window was begun, while ui_end closes the
        // frame in either case. Widgets and layout calls need the open window, so tests pass them
        // in as a body.
        ui_begin(&ui);
        if (ui_begin_window(&ui, "W", rect, WINDOW_OPTIONS)) {
            body();
            ui_end_window(&ui);
        }
        ui_end(&ui);
    }

    // Moves first, so that the press lands where the mouse already is. Nothing reacts until the
    // next frame.
    void press(int x, int y) {
        ui_input_mouse_move(&ui, x, y);
        ui_input_mouse_down(&ui, x, y, UI_MOUSE_LEFT);
    }
    void release(int x, int y) { ui_input_mouse_up(&ui, x, y, UI_MOUSE_LEFT); }

    // Keeps drawing order. The pointers lead into ui.commands, so use them before the next frame
    // is run.
    std::vector<const UiCommand*> of_type(UiCommandType type) {
        std::vector<const UiCommand*> found;
        for (const UiCommand& c : ui.commands)
            if (c.type == type)
                found.push_back(&c);
        return found;
    }
    // Finds the first text drawn that matches as a whole, or null, which is why callers assert
    // before they read its rectangle.
    const UiCommand* text(const std::string& s) {
        for (const UiCommand* c : of_type(UI_COMMAND_TEXT))
            if (c->text == s)
                return c;
        return nullptr;
    }
};

bool same(UiRect a, UiRect b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

std::string show(UiRect r) {
    return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.w) + ", " +
           std::to_string(r.h) + ")";
}

TEST_F(Ui, RowCellsArePlacedByWidthRule) {
    // A width of 0 takes the default. A negative one counts back from the right edge of the body,
    // -1 reaching it: the third cell starts at 191 and ends at 395, so it is 204 wide. -51 stops
    // 50 pixels short, 390 - 50 = 340, leaving the next cell 46 after the spacing of 4. Heights
    // work likewise: -11 gives 290 - 10 = 280.
    struct Case {
        std::vector<int> widths;
        int height;
        std::vector<UiRect> cells;
    };
    // Body (5, 5, 390, 290), spacing 4, default width 68 + 10, default height 10 + 10.
    const Case cases[] = {
        {{100, 0, -1}, 0, {{5, 5, 100, 20}, {109, 5, 78, 20}, {191, 5, 204, 20}}},
        {{-51, -1}, 30, {{5, 5, 340, 30}, {349, 5, 46, 30}}},
        {{50}, -1, {{5, 5, 50, 290}}},
        {{50}, -11, {{5, 5, 50, 280}}},
        // A row repeats: the third cell starts the next row.
        {{60, 60}, 0, {{5, 5, 60, 20}, {69, 5, 60, 20}, {5, 29, 60, 20}}},
    };
    for (const Case& c : cases) {
        // Cells can only be asked for inside the window, so they are collected there and compared
        // after the frame.
        std::vector<UiRect> got;
        frame([&] {
            ui_layout_row(&ui, (int)c.widths.size(), c.widths.data(), c.height);
            for (size_t i = 0; i < c.cells.size(); i++)
                got.push_back(ui_layout_next(&ui));
        });
        for (size_t i = 0; i < c.cells.size(); i++)
            EXPECT_TRUE(same(got[i], c.cells[i]))
                << "case with first width " << c.widths[0] << ", cell " << i << ": " << show(got[i]);
    }
}

TEST_F(Ui, ColumnStacksRowsInsideOneCellAndTheRowContinuesBesideIt) {
    UiRect a, b, beside, below;
    frame([&] {
        const int widths[] = {100, 50};
        ui_layout_row(&ui, 2, widths, 0);
        // The column uses up the first cell of the row, so inside it -1 means the column's 100
        // pixels and not the body's 390. It must be ended before the row can hand out its second
        // cell.
        ui_layout_begin_column(&ui);
        const int inner[] = {-1};
        ui_layout_row(&ui, 1, inner, 40);
        a = ui_layout_next(&ui);
        b = ui_layout_next(&ui);
        ui_layout_end_column(&ui);
        beside = ui_layout_next(&ui);
        // The next row starts below whatever reached lowest. The column's two rows end at 49 + 40
        // = 89, so with the spacing this one is at 93, not at the 29 that the 20-pixel cell beside
        // it would give.
        ui_layout_row(&ui, 1, inner, 0);
        below = ui_layout_next(&ui);
    });
    EXPECT_TRUE(same(a, {5, 5, 100, 40})) << show(a);
    EXPECT_TRUE(same(b, {5, 49, 100, 40})) << show(b);
    EXPECT_TRUE(same(beside, {109, 5, 50, 20})) << show(beside);
    EXPECT_TRUE(same(below, {5, 93, 390, 20})) << show(below);  // under the taller column
}

TEST_F(Ui, ButtonClicksOncePerPressAndOnlyWhenUsable) {
    struct Case {
        const char* name;
        int options;
        int x, y;
        bool clicks;
    };
    const Case cases[] = {
        {"plain", 0, 50, 15, true},
        {"frameless", UI_OPT_NO_FRAME, 50, 15, true},
        {"inert", UI_OPT_NO_INTERACT, 50, 15, false},
        {"outside", 0, 50, 100, false},
    };
    for (const Case& c : cases) {
        SetUp();
        int clicks = 0;
        // & binds tighter than ?:, so this adds 1 in a frame whose result has the submit bit and 0
        // in any other. The sum over the press, hold and release frames must be 1.
        auto declare = [&] { clicks += ui_button(&ui, "Go", 0, c.options) & UI_RES_SUBMIT ? 1 : 0; };
        press(c.x, c.y);  // moved and pressed between the same two frames
        frame(declare);
        frame(declare);  // still held
        release(c.x, c.y);
        frame(declare);
        EXPECT_EQ(clicks, c.clicks ? 1 : 0) << c.name;
    }
}

TEST_F(Ui, SameLabelUnderDifferentIdsAreDifferentButtons) {
    int clicked = -1;
    auto rows = [&] {
        for (int row = 0; row < 3; row++) {
            // The widget's identity comes from its label together with the pushed ids, so the row
            // number keeps three "?" buttons apart. Each push needs its pop, or the ids would pile
            // up from row to row.
            ui_push_id(&ui, &row, sizeof row);
            if (ui_button(&ui, "?", 0, 0) & UI_RES_SUBMIT)
                clicked = row;
            ui_pop_id(&ui);
        }
    };
    frame(rows);
    // Rows are 20 high and 4 apart, so the second spans y 29 to 49 and this hits its middle, 39.
    // The button reports the click in the frame that sees the press; no release is needed.
    press(20, 5 + 24 + 10);  // second row
    frame(rows);
    EXPECT_EQ(clicked, 1);
}

TEST_F(Ui, ButtonDrawsIconOverItsRectangleAndAlignedText) {
    frame([&] {
        const int widths[] = {200};
        ui_layout_row(&ui, 1, widths, 0);
        ui_button(&ui, "Join", 16, UI_OPT_ALIGN_RIGHT);
        ui_button(&ui, "Mid", 0, UI_OPT_ALIGN_CENTER);
    });
    auto icons = of_type(UI_COMMAND_ICON);
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0]->icon, 16);
    EXPECT_TRUE(same(icons[0]->rect, {5, 5, 200, 20})) << show(icons[0]->rect);
    ASSERT_TRUE(text("Join"));
    // "Join" is 4 * 8 = 32 pixels wide, so it starts at 168.
    EXPECT_EQ(text("Join")->rect.x, 5 + 200 - 32 - 5);  // right edge less the padding
    ASSERT_TRUE(text("Mid"));
    EXPECT_EQ(text("Mid")->rect.x, 5 + (200 - 24) / 2);
    EXPECT_EQ(text("Mid")->rect.y, 29 + 5);  // centred in the 20-pixel row
}

// Whatever bytes reach a text box, it stores printable ASCII only: no lone byte of a UTF-8
// character, so its room never ends inside one.
TEST_F(Ui, TextBoxStoresOnlyPrintableAscii) {
    // There is room for five characters and three are expected, so what is missing was filtered
    // out and not cut off. 0x7F is ASCII but not printable, and goes as well.
    char buffer[6] = "";
    auto box = [&] { ui_textbox(&ui, buffer, sizeof buffer, 0); };
    press(20, 10);
    release(20, 10);
    frame(box);
    ui_input_text(&ui, "Zo\xC3\xAB\xEB\x7F!");
    frame(box);
    EXPECT_STREQ(buffer, "Zo!");
}

TEST_F(Ui, TextBoxTakesTypingUntilReturn) {
    // Eight bytes hold seven characters and the terminator: "ab", "cd" and "efg" fill them, and
    // the "h" finds no room.
    char buffer[8] = "ab";
    int result = 0;
    auto box = [&] { result = ui_textbox(&ui, buffer, sizeof buffer, 0); };
    ui_input_text(&ui, "x");  // not focused yet: ignored
    frame(box);
    EXPECT_STREQ(buffer, "ab");

    press(20, 10);
    release(20, 10);
    frame(box);                      // focused, and it keeps focus after the release
    ui_input_text(&ui, "cd\nefgh");  // the newline is dropped, the rest cut to the buffer
    frame(box);
    EXPECT_STREQ(buffer, "abcdefg");
    EXPECT_TRUE(result & UI_RES_CHANGE);

    ui_input_key_down(&ui, UI_KEY_BACKSPACE);
    frame(box);
    // No key-up comes between the two, so each key-down counts by itself, as the repeats of a held
    // key do.
    ui_input_key_down(&ui, UI_KEY_BACKSPACE);  // a repeat deletes again
    frame(box);
    ui_input_key_up(&ui, UI_KEY_BACKSPACE);
    EXPECT_STREQ(buffer, "abcde");

    ui_input_key_down(&ui, UI_KEY_RETURN);
    frame(box);
    EXPECT_TRUE(result & UI_RES_SUBMIT);
    ui_input_key_up(&ui, UI_KEY_RETURN);
    ui_input_text(&ui, "z");  // focus is gone after submitting
    frame(box);
    EXPECT_STREQ(buffer, "abcde");
}

TEST_F(Ui, NumberFieldDragsByStepPerPixel) {
    float value = 10;
    auto field = [&] { ui_number(&ui, &value, 0.5f, "%.1f", 0); };
    press(100, 10);
    frame(field);
    // From x 100 to 80 is -20 pixels at 0.5 each, which takes 10 down to 0; the 40 pixels back to
    // 120 then add 20.
    ui_input_mouse_move(&ui, 80, 10);
    frame(field);
    EXPECT_FLOAT_EQ(value, 0);
    ui_input_mouse_move(&ui, 120, 300);  // dragging goes on outside the field
    frame(field);
    EXPECT_FLOAT_EQ(value, 20);
    ASSERT_TRUE(text("20.0"));
}

TEST_F(Ui, ShiftClickTypesANumberAndABadTextKeepsTheOldValue) {
    struct Case {
        const char* typed;
        bool submit_with_return;
        float expected;
    };
    const Case cases[] = {
        {"1024", true, 1024},
        {"-3.5", false, -3.5f},  // ends with a click elsewhere
        {"abc", true, 7},
    };
    for (const Case& c : cases) {
        SetUp();
        float value = 7;
        auto field = [&] { ui_number(&ui, &value, 1, "%.0f", 0); };
        // Shift has to be down when the press is handled; the field then turns into a text box
        // instead of starting a drag.
        ui_input_key_down(&ui, UI_KEY_SHIFT);
        press(100, 10);
        frame(field);
        ui_input_key_up(&ui, UI_KEY_SHIFT);
        release(100, 10);
        frame(field);
        ASSERT_TRUE(text("7")) << c.typed;  // the current value, ready for editing
        // The field holds the single character "7", so the second backspace meets an empty text
        // and must do no harm.
        for (int i = 0; i < 2; i++)
            ui_input_key_down(&ui, UI_KEY_BACKSPACE), frame(field);
        ui_input_key_up(&ui, UI_KEY_BACKSPACE);
        ui_input_text(&ui, c.typed);
        frame(field);
        EXPECT_FLOAT_EQ(value, 7) << c.typed;  // nothing applied while typing
        // Either way of leaving the box applies the text: return, or a press away from the field.
        // Text that is no number is given up and the old 7 stays.
        if (c.submit_with_return)
            ui_input_key_down(&ui, UI_KEY_RETURN);
        else
            press(100, 200);
        frame(field);
        EXPECT_FLOAT_EQ(value, c.expected) << c.typed;
    }
}

TEST_F(Ui, SliderFollowsTheMouseWithStepsAndStaysInRange) {
    struct Case {
        float step;
        int mouse_x;
        float expected;
    };
    // The field spans x 5 .. 395 (390 wide) for values 0 .. 10.
    const Case cases[] = {
        {0, 5 + 195, 5},
        {1, 5 + 100, 3},  // 2.56 rounds to 3
        {0, 500, 10},
        {0, -50, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        float value = 1;
        auto slider = [&] { ui_slider(&ui, &value, 0, 10, c.step, "%.2f", 0); };
        press(50, 10);
        frame(slider);
        ui_input_mouse_move(&ui, c.mouse_x, 10);
        frame(slider);
        EXPECT_NEAR(value, c.expected, 1e-4) << "mouse at " << c.mouse_x;
    }
}

TEST_F(Ui, CheckBoxTogglesAndShowsTheCheckIcon) {
    int state = 0;
    auto box = [&] { ui_checkbox(&ui, "", &state); };
    frame(box);
    EXPECT_TRUE(of_type(UI_COMMAND_ICON).empty());
    press(10, 10);
    frame(box);
    // The box toggles on the press. The release frame that follows must not toggle it back, which
    // the icon check below would notice.
    EXPECT_EQ(state, 1);
    release(10, 10);
    frame(box);
    auto icons = of_type(UI_COMMAND_ICON);
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0]->icon, UI_ICON_CHECK);
}

TEST_F(Ui, HeaderStartsAsAskedAndTogglesOnClick) {
    int open_expanded = -1, open_plain = -1;
    auto headers = [&] {
        // UI_OPT_EXPANDED is passed in every frame, yet the click still closes the header: the
        // option only gives the state it starts with.
        open_expanded = ui_header(&ui, "A", UI_OPT_EXPANDED) & UI_RES_ACTIVE;
        open_plain = ui_header(&ui, "B", 0) & UI_RES_ACTIVE;
    };
    frame(headers);
    EXPECT_TRUE(open_expanded);
    EXPECT_FALSE(open_plain);
    // Icons come in the order of declaration, so the first belongs to header "A".
    EXPECT_EQ(of_type(UI_COMMAND_ICON)[0]->icon, UI_ICON_EXPANDED);
    press(50, 10);
    frame(headers);
    release(50, 10);
    frame(headers);
    EXPECT_FALSE(open_expanded);
    EXPECT_EQ(of_type(UI_COMMAND_ICON)[0]->icon, UI_ICON_COLLAPSED);
}

TEST_F(Ui, WrappedTextBreaksAtBlanksAndNewlines) {
    frame([&] {
        const int widths[] = {80};  // ten characters
        ui_layout_row(&ui, 1, widths, 0);
        ui_text(&ui, "one two three\n\nfourteenletters");
    });
    std::vector<std::string> lines;
    std::vector<int> ys;
    for (const UiCommand* c : of_type(UI_COMMAND_TEXT)) {
        lines.push_back(c->text);
        ys.push_back(c->rect.y);
    }
    // "one two three" needs 13 characters, so it breaks after the second blank, which stays on its
    // line. A word longer than the line is cut at ten characters.
    EXPECT_EQ(lines, (std::vector<std::string>{"one two ", "three", "fourteenle", "tters"}));
    // Lines are 10 + 4 pixels apart. The empty one would be at 33; it draws no command, so the
    // list goes from 19 to 47.
    EXPECT_EQ(ys, (std::vector<int>{5, 19, 47, 61}));  // the empty line keeps its row
}

TEST_F(Ui, FrontWindowTakesTheClickAndOrdersTheCommands) {
    int back_clicks = 0, front_clicks = 0;
    // Begins and ends its own frames because frame() declares only the window "W"; that window is
    // left out here, so it adds no commands to the ones counted below.
    auto two = [&] {
        ui_begin(&ui);
        if (ui_begin_window(&ui, "Back", {0, 0, 200, 200}, WINDOW_OPTIONS)) {
            back_clicks += ui_button(&ui, "back", 0, 0) & UI_RES_SUBMIT ? 1 : 0;
            ui_end_window(&ui);
        }
        if (ui_begin_window(&ui, "Front", {0, 0, 100, 100}, WINDOW_OPTIONS | UI_OPT_HOLD_FOCUS)) {
            front_clicks += ui_button(&ui, "front", 0, 0) & UI_RES_SUBMIT ? 1 : 0;
            ui_end_window(&ui);
        }
        ui_end(&ui);
    };
    // The two windows are new to the context, so the first call only makes them known and the
    // second lets them take input.
    two();
    two();
    press(20, 10);  // both buttons lie here; the window in front gets it
    two();
    release(20, 10);
    two();
    EXPECT_EQ(front_clicks, 1);
    EXPECT_EQ(back_clicks, 0);
    // A window holding focus stays drawn last even after a click on the other one.
    press(150, 10);
    two();
    release(150, 10);
    two();
    EXPECT_EQ(back_clicks, 1);
    auto texts = of_type(UI_COMMAND_TEXT);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0]->text, "back");
    EXPECT_EQ(texts[1]->text, "front");
}

TEST_F(Ui, ClickBringsAnOrdinaryWindowToTheFront) {
    auto two = [&] {
        ui_begin(&ui);
        for (const char* name : {"A", "B"}) {
            if (ui_begin_window(&ui, name, {0, 0, 100, 100}, WINDOW_OPTIONS)) {
                ui_label(&ui, name);
                ui_end_window(&ui);
            }
        }
        ui_end(&ui);
    };
    two();
    // Both windows are new, and the one declared later starts out in front. Commands are ordered
    // back to front, so the last text belongs to the front window.
    EXPECT_EQ(of_type(UI_COMMAND_TEXT).back()->text, "B");
    ui_bring_to_front(&ui, ui_get_container(&ui, "A"));
    two();
    EXPECT_EQ(of_type(UI_COMMAND_TEXT).back()->text, "A");
    // ui_begin_window then returns 0, so the label and ui_end_window are skipped and one text
    // remains.
    ui_get_container(&ui, "A")->open = false;  // a closed window draws nothing
    two();
    ASSERT_EQ(of_type(UI_COMMAND_TEXT).size(), 1u);
}

TEST_F(Ui, PopupOpensAtTheMouseAndClosesOnAPressOutside) {
    bool shown = false;
    auto declare = [&] {
        shown = false;
        // The popup is declared before the button that opens it, so it can show in the frame after
        // the click at the earliest; that is why a spare frame follows the release. shown is reset
        // each time and speaks for the last frame only.
        if (ui_begin_popup(&ui, "Help")) {
            shown = true;
            const int widths[] = {ui_text_width(&ui, "helpful")};
            ui_layout_row(&ui, 1, widths, 0);
            ui_label(&ui, "helpful");
            ui_end_popup(&ui);
        }
        if (ui_button(&ui, "?", 0, 0) & UI_RES_SUBMIT)
            ui_open_popup(&ui, "Help");
    };
    frame(declare);
    EXPECT_FALSE(shown);
    press(30, 12);
    frame(declare);
    release(30, 12);
    frame(declare);
    frame(declare);
    EXPECT_TRUE(shown);
    const UiCommand* label = text("helpful");
    ASSERT_TRUE(label);
    EXPECT_EQ(label->rect.x, 30 + 5 + 5);  // popup at the mouse, text inside padding twice
    EXPECT_EQ(of_type(UI_COMMAND_TEXT).back()->text, "helpful");  // drawn over the window
    // This point lies in the window but outside the popup, and that is enough to close it.
    press(300, 250);
    frame(declare);
    release(300, 250);
    frame(declare);
    EXPECT_FALSE(shown);
    // Opened near the window's right edge it is moved back inside: 56 + 2 * 5 pixels wide.
    ui_input_mouse_move(&ui, 390, 12);
    frame(declare);
    press(390, 12);
    frame(declare);
    release(390, 12);
    frame(declare);
    frame(declare);
    ASSERT_TRUE(shown);
    // The popup would run past x 400 if opened at 390, so it starts at 400 - 66 = 334, and its
    // text 10 further in.
    EXPECT_EQ(text("helpful")->rect.x, 400 - 66 + 5 + 5);
}

TEST_F(Ui, PanelScrollsItsContentWithinBounds) {
    // A 100-pixel panel with 10 rows of 20 pixels plus spacing: 236 pixels of content.
    std::vector<UiRect> rows;
    auto panel = [&] {
        const int widths[] = {-1};
        ui_layout_row(&ui, 1, widths, 100);
        ui_begin_panel(&ui, "P", 0);
        // The panel is declared again in every frame, so only the cells of the latest one are
        // kept.
        rows.clear();
        for (int i = 0; i < 10; i++)
            rows.push_back(ui_layout_next(&ui));
        ui_end_panel(&ui);
    };
    frame(panel);
    frame(panel);  // content size known from the first frame: a scrollbar appears
    EXPECT_EQ(rows[0].y, 10);
    EXPECT_EQ(rows[0].w, 390 - 10 - 12);  // narrowed by the scrollbar
    // The wheel moves the panel under the mouse, so the pointer is put there a frame earlier.
    // After each scroll two frames run, because the new offset shows in the layout of the frame
    // after the one that takes the input.
    ui_input_mouse_move(&ui, 50, 50);
    frame(panel);
    ui_input_scroll(&ui, 0, 50);
    frame(panel);
    frame(panel);
    EXPECT_EQ(rows[0].y, 10 - 50);
    ui_input_scroll(&ui, 0, 1000);
    frame(panel);
    frame(panel);
    // Content of 236 plus 10 of padding in a height of 100 leaves 146 to scroll, so the first row
    // stops at 10 - 146 = -136.
    EXPECT_EQ(rows[0].y, 10 - (236 + 10 - 100));  // clamped to the end of the content
}

TEST_F(Ui, ClipCommandsPrecedePartlyHiddenDrawsOnly) {
    frame([&] {
        const int widths[] = {200};
        ui_layout_row(&ui, 1, widths, 20);
        ui_label(&ui, "0123456789012345678901234567890");  // 248 pixels in a 200-pixel cell
        ui_label(&ui, "fits");
        ui_draw_rect(&ui, {1000, 1000, 5, 5}, {255, 255, 255, 255});  // outside: dropped
    });
    // Stops the test here if there are fewer than four commands, since the checks below index up
    // to the fourth.
    ASSERT_GE(ui.commands.size(), 4u);
    std::vector<UiCommandType> types;
    for (const UiCommand& c : ui.commands)
        types.push_back(c.type);
    // The long text is drawn between a clip to its cell and a clip that lifts it again. "fits"
    // needs none of its own, and the rectangle outside the window leaves no command at all.
    EXPECT_EQ(types, (std::vector<UiCommandType>{UI_COMMAND_CLIP, UI_COMMAND_TEXT, UI_COMMAND_CLIP,
                                                 UI_COMMAND_TEXT}));
    EXPECT_TRUE(same(ui.commands[0].rect, {5, 5, 200, 20})) << show(ui.commands[0].rect);
    EXPECT_GT(ui.commands[2].rect.w, 100000);  // back to unclipped for the text that fits
    EXPECT_EQ(ui.commands[3].color.r, 230);
}

}  // namespace
