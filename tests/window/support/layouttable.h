#pragma once
// The layout tables of the window's forms: a row for each control (kind, parent, place,
// texts, Tag, ranges, start state, style, hints, fonts, colours, pictures and the
// handlers each binds), and the checks that hold a form built through its generated
// class against its table.

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <deque>
#include <memory>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

// Readable values in failure messages.
void PrintTo(const QString& s, std::ostream* os);
void PrintTo(const QStringList& l, std::ostream* os);
void PrintTo(const QRect& r, std::ostream* os);
void PrintTo(const QSize& z, std::ostream* os);
void PrintTo(const QPoint& p, std::ostream* os);
void PrintTo(const QColor& c, std::ostream* os);

namespace layouttable {

// ---- Test application ----

// The application font of the tests: a family no layout names, sized in pixels as the
// program's is, so a control that inherits its font is told apart from one that sets it.
QFont AppFont();

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[16] = "test_layout";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

// ---- The table ----

const QColor kBlack(0x00, 0x00, 0x00);
const QColor kDimGray(0x69, 0x69, 0x69);
const QColor kGold(0xFF, 0xD7, 0x00);
const QColor kWhiteSmoke(0xF5, 0xF5, 0xF5);
const QColor kCornsilk(0xFF, 0xF8, 0xDC);
const QColor kSlateGray(0x70, 0x80, 0x90);

constexpr Qt::Alignment kLeft = Qt::AlignLeft | Qt::AlignVCenter;
constexpr Qt::Alignment kCentred = Qt::AlignCenter;
constexpr Qt::Alignment kRight = Qt::AlignRight | Qt::AlignVCenter;

constexpr int kMedium = 500;
constexpr int kSemiLight = 350;

struct Control {
    QString name;
    QString kind;  // class name
    QString parent;
    QRect geometry;

    std::optional<QString> text;
    int tag = 0;
    QString style;
    QString toolTip;
    QString hiddenHint;
    std::vector<std::pair<QString, QString>> handlers;  // event, handler
    bool hidden = false;
    bool disabled = false;
    bool hand = false;

    // Labels and pictures, rectangles.
    std::optional<bool> hitTest;  // unset: the kind's default
    std::optional<QColor> textColor;
    Qt::Alignment alignment = kLeft;
    bool wordWrap = true;
    QString pictureFile;
    QSize picture;
    bool stretch = false;
    std::optional<QColor> fill;
    double strokeThickness = 1.0;
    double cornerRadius = 0.0;
    bool transparentFill = false;

    // Fonts: what the layout sets on the control, and the weight it shows with.
    bool setsFont = false;
    QString family;  // empty: inherited
    int size = 0;    // 0: inherited
    bool bold = false;
    bool underline = false;
    std::optional<int> weight;  // a weight the style of the control sets
    std::optional<QColor> captionColor;

    // Sliders, progress bar, lists.
    std::optional<std::pair<double, double>> range;
    double value = 0;
    bool vertical = false;
    bool inverted = false;
    std::optional<QStringList> items;
    std::optional<double> opacity;

    // clang-format off: one builder a line reads as a table
    Control& Text(const QString& t)
    {
        text = t;
        return *this;
    }
    Control& Tag(int t)
    {
        tag = t;
        return *this;
    }
    Control& Style(const QString& s)
    {
        style = s;
        return *this;
    }
    Control& Tip(const QString& t)
    {
        toolTip = t;
        return *this;
    }
    Control& On(const QString& event, const QString& handler)
    {
        handlers.emplace_back(event, handler);
        return *this;
    }
    Control& Hint(const QString& h)
    {
        hiddenHint = h;
        return *this;
    }
    Control& Hidden()
    {
        hidden = true;
        return *this;
    }
    Control& Disabled()
    {
        disabled = true;
        return *this;
    }
    Control& Hand()
    {
        hand = true;
        return *this;
    }
    Control& Hit(bool on)
    {
        hitTest = on;
        return *this;
    }
    Control& Align(Qt::Alignment a)
    {
        alignment = a;
        return *this;
    }
    Control& NoWrap()
    {
        wordWrap = false;
        return *this;
    }
    Control& Transparent()
    {
        transparentFill = true;
        return *this;
    }
    Control& Picture(const QString& png, int w, int h)
    {
        pictureFile = ":/images/" + png + ".png";
        picture = QSize(w, h);
        return *this;
    }
    Control& Stretch()
    {
        stretch = true;
        return *this;
    }
    Control& Fill(const QColor& c, double thickness = 1.0, double radius = 0.0)
    {
        fill = c;
        strokeThickness = thickness;
        cornerRadius = radius;
        return *this;
    }
    Control& Font(const QString& fam, int px)
    {
        setsFont = true;
        family = fam;
        size = px;
        return *this;
    }
    Control& Bold()
    {
        setsFont = true;
        bold = true;
        return *this;
    }
    Control& Underline()
    {
        setsFont = true;
        underline = true;
        return *this;
    }
    Control& Weight(int w)
    {
        weight = w;
        return *this;
    }
    Control& Caption(const QColor& c)
    {
        captionColor = c;
        return *this;
    }
    Control& Range(double lo, double hi, double v)
    {
        range = {lo, hi};
        value = v;
        return *this;
    }
    Control& Vertical()
    {
        vertical = true;
        return *this;
    }
    Control& Inverted()
    {
        inverted = true;
        return *this;
    }
    Control& Items(const QStringList& list)
    {
        items = list;
        return *this;
    }
    Control& Opacity(double o)
    {
        opacity = o;
        return *this;
    }
    // clang-format on
};

class Table {
public:
    std::deque<Control> controls;

    Control& Add(const QString& kind, const QString& name, const QString& parent, int x, int y, int w, int h)
    {
        Control c;
        c.kind = kind;
        c.name = name;
        c.parent = parent;
        c.geometry = QRect(x, y, w, h);
        controls.push_back(c);
        return controls.back();
    }
    Control& Label(const QString& name, const QString& parent, int x, int y, int w, int h, const QColor& color)
    {
        Control& c = Add("VLabel", name, parent, x, y, w, h);
        c.textColor = color;
        return c;
    }
    Control& Button(const QString& name, const QString& parent, int x, int y, int w, int h)
    {
        return Add("VButton", name, parent, x, y, w, h);
    }
    Control& Image(const QString& name, const QString& parent, int x, int y, int w, int h)
    {
        Control& c = Add("VImage", name, parent, x, y, w, h);
        c.alignment = kCentred;
        c.wordWrap = false;
        return c;
    }
    Control& Rect(const QString& name, const QString& parent, int x, int y, int w, int h)
    {
        return Add("VRectangle", name, parent, x, y, w, h);
    }
    Control& Slider(const QString& name, const QString& parent, int x, int y, int w, int h)
    {
        return Add("VTrackBar", name, parent, x, y, w, h);
    }
};

// ---- Checks ----

// Every row of the table against the built form: what setupUi leaves, before any polish.
void ExpectLayout(QWidget& root, const Table& table);

// The weights and caption colours that the controls' own style sheets set show once the
// form is polished.
void ExpectPolishedLook(QWidget& root, const Table& table);

// Every named control of the form is a row of the table, and no two names differ only in
// letter case (the window finds its numbered controls by name, ignoring case).
void ExpectNothingElse(QWidget& root, const Table& table);

}  // namespace layouttable
