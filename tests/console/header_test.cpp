#include "window_fixture.hpp"

using tarnwick::header_gradient_color;
using namespace testing_support;

TEST(HeaderGradient, ColourFormula) {
    struct Case {
        int height;
        std::vector<std::pair<int, std::string>> rows;
    };
    const Case cases[] = {
        {1, {{0, "#030101"}}},
        {2, {{0, "#030101"}, {1, "#070101"}}},
        {3, {{0, "#030101"}, {1, "#220404"}, {2, "#070101"}}},
        {21, {{0, "#030101"}, {10, "#220404"}, {11, "#260505"}, {12, "#220404"}, {20, "#070101"}}},
        {74, {{0, "#030101"}, {40, "#250404"}, {41, "#250404"}, {73, "#070101"}}},
    };
    for (const auto& c : cases)
        for (const auto& [y, colour] : c.rows) EXPECT_EQ(header_gradient_color(y, c.height), colour) << c.height << ":" << y;
}

class Header : public Gui {
protected:
    // The gradient lines as "y colour" in stacking order.
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (const auto& id : gui->ui.call({gui->header().canvas(), "find", "withtag", "header_gradient"}).elements()) {
            auto coords = gui->ui.call({gui->header().canvas(), "coords", id}).elements();
            out.push_back(coords.at(1).str() + " " + call({gui->header().canvas(), "itemcget", id.str(), "-fill"}));
        }
        return out;
    }
};

TEST_F(Header, LinesFollowTheCanvasHeight) {
    open();
    settle();
    // A borderless canvas of each height, then the header as built (72 + 2 border = 74).
    for (int h : {1, 2, 3, 21, 74}) {
        SCOPED_TRACE(h);
        if (h == 74) call({gui->header().canvas(), "configure", "-height", 72, "-highlightthickness", 1});
        else call({gui->header().canvas(), "configure", "-height", h, "-highlightthickness", 0});
        ASSERT_TRUE(wait_for([&] {
            return call({"winfo", "height", gui->header().canvas()}) == std::to_string(h) &&
                   lines().size() == static_cast<size_t>(h);
        })) << "height " << call({"winfo", "height", gui->header().canvas()}) << ", " << lines().size() << " lines";
        auto got = lines();
        for (int y = 0; y < h; ++y) EXPECT_EQ(got[y], std::to_string(y) + ".0 " + header_gradient_color(y, h));
        // Every line spans the full width, beneath the title and subtitle.
        const std::string width = call({"winfo", "width", gui->header().canvas()});
        EXPECT_EQ(call({gui->header().canvas(), "coords", "header_gradient"}), "0.0 0.0 " + width + ".0 0.0");
        auto all = gui->ui.call({gui->header().canvas(), "find", "all"}).elements();
        for (int i = 0; i < h; ++i) EXPECT_EQ(call({gui->header().canvas(), "gettags", all[i].str()}), "header_gradient");
    }
}

TEST_F(Header, RepeatedResizesKeepOneLinePerRowAndPinTheIndicator) {
    open();
    settle();
    // What the header shows at one window width: canvas width, gradient lines,
    // the indicator item's anchor, and the indicator frame's right edge and top.
    struct Layout {
        long canvas;
        size_t lines;
        std::string anchor;
        long right;
        std::string top;
        bool operator==(const Layout&) const = default;
    };
    auto layout = [&] {
        return Layout{std::stol(call({"winfo", "width", gui->header().canvas()})), lines().size(),
                      call({gui->header().canvas(), "coords", gui->header().work_window()}),
                      std::stol(call({"winfo", "x", gui->header().work_frame()})) +
                          std::stol(call({"winfo", "width", gui->header().work_frame()})),
                      call({"winfo", "y", gui->header().work_frame()})};
    };
    for (int w : {1000, 1200, 950, 1040}) {
        SCOPED_TRACE(w);
        call({"wm", "geometry", ".", std::to_string(w) + "x790"});
        // The canvas is the window less 28 pixels of padding; the indicator's
        // top-right corner stands 14 pixels from its right edge and top.
        const long canvas = w - 28;
        const Layout want{canvas, 74u, std::to_string(canvas - 14) + ".0 14.0", canvas - 14, "14"};
        wait_for([&] { return layout() == want; });
        SCOPED_TRACE("window " + call({"winfo", "width", "."}) + " wide, wm geometry " + call({"wm", "geometry", "."}));
        const Layout got = layout();
        EXPECT_EQ(got.canvas, want.canvas);
        EXPECT_EQ(got.lines, want.lines);
        EXPECT_EQ(got.anchor, want.anchor);
        EXPECT_EQ(got.right, want.right);
        EXPECT_EQ(got.top, want.top);
    }
}

// Records every text the detail label is given, with Tcl's clock at that
// moment (an execution trace on the label's command), so that the pace is
// measured where the timer runs, not where a busy test happens to look.
class Indicator : public Gui {
protected:
    struct Shown {
        long long at_ms;
        std::string detail;
    };
    void record_details() {
        eval("namespace eval ::test { variable details {} }\n"
             "proc ::test::record_detail {command code result op} {\n"
             "    set widget [lindex $command 0]\n"
             "    if {[lindex $command 1] eq {configure}} {\n"
             "        lappend ::test::details [list [clock milliseconds] [$widget cget -text]]\n"
             "    }\n"
             "}");
        call({"trace", "add", "execution", gui->header().detail(), "leave", "::test::record_detail"});
    }
    // The recorded texts; with frames_only, only the animation's frames
    // (_set_working shows the bare detail first, then the first frame).
    std::vector<Shown> details(bool frames_only = false) {
        std::vector<Shown> out;
        for (const auto& d : gui->ui.get_var("::test::details").elements()) {
            auto pair = d.elements();
            Shown shown{std::stoll(pair.at(0).str()), pair.at(1).str()};
            if (!frames_only || shown.detail.rfind("Scanning", 0) == 0) out.push_back(shown);
        }
        return out;
    }
    // Checks that consecutive texts came at least one frame period apart.
    static void expect_frame_pace(const std::vector<Shown>& shown) {
        for (size_t i = 1; i < shown.size(); ++i)
            EXPECT_GE(shown[i].at_ms - shown[i - 1].at_ms, 260) << "step " << i << ": " << shown[i].detail;
    }
    void start(const std::string& detail) {
        gui->header().advance();
        gui->_set_working(true, detail);
    }
};

TEST_F(Indicator, FramesAdvanceEvery260ms) {
    open();
    record_details();
    start("software inventory");
    EXPECT_EQ(call({gui->header().led(), "cget", "-foreground"}), "#f2c14e");
    EXPECT_EQ(text_of(gui->header().label()), "WORKING");
    EXPECT_EQ(text_of(gui->header().detail()), "Scanning  \u2022  software inventory");  // the first frame at once
    ASSERT_TRUE(wait_for([&] { return details(true).size() >= 5; }));
    const auto shown = details(true);
    const char* frames[] = {"Scanning", "Scanning.", "Scanning..", "Scanning...", "Scanning"};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(shown[i].detail, std::string(frames[i]) + "  \u2022  software inventory");
    expect_frame_pace(shown);
}

TEST_F(Indicator, ReadyStopsTheLoop) {
    open();
    start("software inventory");
    pump(300);
    gui->_set_working(false, "scan failed");
    EXPECT_EQ(call({gui->header().led(), "cget", "-foreground"}), "#62d394");
    EXPECT_EQ(text_of(gui->header().label()), "READY");
    EXPECT_EQ(text_of(gui->header().detail()), "scan failed");
    // Nothing changes the text any more.
    record_details();
    pump(700);
    EXPECT_TRUE(details().empty()) << details().front().detail;
}

TEST_F(Indicator, DetailEdgeCases) {
    open();
    start("");
    EXPECT_EQ(text_of(gui->header().detail()), "Scanning  \u2022  ");
    start("a  \u2022  b");
    EXPECT_EQ(text_of(gui->header().detail()), "Scanning  \u2022  b");
}

TEST_F(Indicator, SecondStartTakesOverAtTheSamePace) {
    open();
    const long before = gui->header().token();
    start("software inventory");
    pump(100);
    record_details();
    start("installed software");
    EXPECT_EQ(gui->header().token(), before + 2);
    pump(1100);
    ASSERT_FALSE(details(true).empty());
    for (const auto& s : details()) EXPECT_NE(s.detail.find("installed software"), std::string::npos) << s.detail;
    // One live loop: a frame every 260 ms at most.
    expect_frame_pace(details(true));
}
