/*
 * Checks a Qt form built by its generated class against a Table of expected controls, and sets up
 * the application those checks run in. QtEnvironment creates one QApplication for the run,
 * registers the window pictures and sets the test font that the font checks compare against, so it
 * must be set up before any form is built. ExpectLayout holds each row against the control of that
 * name as setupUi left it, ExpectPolishedLook checks weights and caption colours once the form is
 * polished, and ExpectNothingElse checks the other way round, that no named control of the form is
 * missing from the table.
 */
#include "layouttable.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QMetaMethod>
#include <QPixmap>
#include <QSet>

#include "widgets.h"

void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
void PrintTo(const QStringList& l, std::ostream* os) { *os << '[' << l.join(", ").toStdString() << ']'; }
void PrintTo(const QRect& r, std::ostream* os)
{
    *os << '(' << r.x() << ", " << r.y() << ") " << r.width() << " x " << r.height();
}
void PrintTo(const QSize& z, std::ostream* os) { *os << z.width() << " x " << z.height(); }
void PrintTo(const QPoint& p, std::ostream* os) { *os << '(' << p.x() << ", " << p.y() << ')'; }
// Colours print as #AARRGGBB, so a difference in alpha alone still shows in the message.
void PrintTo(const QColor& c, std::ostream* os) { *os << c.name(QColor::HexArgb).toStdString(); }

// The pictures live in the window library's resources, a static library's: pulled in by
// name, outside any namespace.
static void InitWindowPictures() { Q_INIT_RESOURCE(resources); }

namespace layouttable {

QFont AppFont()
{
    QFont font(QStringLiteral("VorlaneTestSans"));
    font.setPixelSize(12);
    return font;
}

void QtEnvironment::SetUp()
{
    // A platform already chosen in the environment is kept; otherwise offscreen runs the tests
    // without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps references to argc and argv, which is why they are members that live as
    // long as app_.
    app_ = std::make_unique<QApplication>(argc_, argv_);
    InitWindowPictures();
    // Set once the application exists, so every control that sets no font of its own inherits
    // AppFont.
    QApplication::setFont(AppFont());
}

namespace {

// Each event is checked through a property named "on" plus the event, for example onClick.
const char* const kEvents[] = {"Click", "MouseDown", "MouseUp", "Change", "DblClick", "Switch", "Paint"};

bool HasSignal(const QObject* o, const QString& name)
{
    const QMetaObject* meta = o->metaObject();
    // methodCount includes inherited methods, so a base class's signal counts; only the name is
    // compared, not the signature.
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod m = meta->method(i);
        if (m.methodType() == QMetaMethod::Signal && QString::fromLatin1(m.name()) == name)
            return true;
    }
    return false;
}

}  // namespace

void ExpectLayout(QWidget& root, const Table& table)
{
    for (const Control& c : table.controls) {
        SCOPED_TRACE(c.name.toStdString());
        const QList<QWidget*> found = root.findChildren<QWidget*>(c.name);
        // Zero or several matches fail the row and move on to the next one, since no single
        // control can be checked.
        if (found.size() != 1) {
            ADD_FAILURE() << "found " << found.size() << " controls of this name";
            continue;
        }
        QWidget* w = found.front();
        EXPECT_EQ(QString::fromLatin1(w->metaObject()->className()), c.kind);
        // An ASSERT here returns from ExpectLayout, so every later row goes unchecked.
        ASSERT_NE(w->parentWidget(), nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), c.parent);
        EXPECT_EQ(w->geometry(), c.geometry);

        // Text is checked only when the row sets one, and only labels and buttons may carry it.
        if (c.text) {
            if (auto* label = qobject_cast<QLabel*>(w))
                EXPECT_EQ(label->text(), *c.text);
            else if (auto* button = qobject_cast<QAbstractButton*>(w))
                EXPECT_EQ(button->text(), *c.text);
            else
                ADD_FAILURE() << "a text on a kind without one";
        }
        EXPECT_EQ(TagOf(w), c.tag);
        EXPECT_EQ(w->property("styleLookup").toString(), c.style);
        EXPECT_EQ(w->toolTip(), c.toolTip);
        EXPECT_EQ(w->property("Hint").toString(), c.hiddenHint);
        EXPECT_EQ(w->isHidden(), c.hidden);
        // isEnabledTo the parent checks the control's own disabled state, apart from any disabled
        // ancestor.
        EXPECT_EQ(w->isEnabledTo(w->parentWidget()), !c.disabled);
        // A switch shows the hand cursor of its own kind.
        const bool hand = c.hand || c.kind == "VSwitch";
        EXPECT_EQ(w->cursor().shape() == Qt::PointingHandCursor, hand);
        EXPECT_EQ(w->property("opacity").isValid(), c.opacity.has_value());
        if (c.opacity) {
            EXPECT_DOUBLE_EQ(w->property("opacity").toDouble(), *c.opacity);
        }

        for (const char* event : kEvents) {
            QString expected;
            // When a row binds one event twice, the later handler is the one expected; an event
            // the row does not bind must have an empty property.
            for (const auto& [e, handler] : c.handlers)
                if (e == QLatin1String(event))
                    expected = handler;
            EXPECT_EQ(w->property(QByteArray("on") + event).toString(), expected) << event;
            if (!expected.isEmpty()) {
                EXPECT_TRUE(HasSignal(w, event)) << "no signal for the bound event " << event;
            }
        }

        // Fonts as set by the layout; a control that sets none inherits the application's.
        const QFont app = AppFont();
        // WA_SetFont is set only when a font was set on the control itself, which tells a set font
        // from an inherited one.
        EXPECT_EQ(w->testAttribute(Qt::WA_SetFont), c.setsFont);
        if (c.setsFont) {
            EXPECT_EQ(w->font().family(), c.family.isEmpty() ? app.family() : c.family);
            // With no size in the row, the pixel size must still be the application's 12.
            if (c.size)
                EXPECT_EQ(w->font().pointSize(), c.size);
            else
                EXPECT_EQ(w->font().pixelSize(), app.pixelSize());
            EXPECT_EQ(w->font().bold(), c.bold);
            EXPECT_EQ(w->font().underline(), c.underline);
        }

        // VImage rows land in this branch too, so an image is told apart inside it; hit testing
        // defaults to on for images and off for plain labels.
        if (auto* label = qobject_cast<VLabel*>(w)) {
            const bool isImage = qobject_cast<VImage*>(w) != nullptr;
            EXPECT_EQ(label->hitTest(), c.hitTest.value_or(isImage));
            EXPECT_EQ(label->alignment(), c.alignment);
            EXPECT_EQ(label->wordWrap(), c.wordWrap);
            if (isImage) {
                EXPECT_EQ(label->pixmap().size(), c.picture);
                // The pixmap is compared pixel for pixel with the resource file the row names.
                EXPECT_TRUE(label->pixmap().toImage() == QPixmap(c.pictureFile).toImage())
                    << c.pictureFile.toStdString();
                EXPECT_EQ(static_cast<VImage*>(w)->stretch(), c.stretch);
            } else {
                ASSERT_TRUE(c.textColor) << "every label's colour is in the table";
                EXPECT_EQ(label->textColor(), *c.textColor);
            }
        }
        if (auto* rect = qobject_cast<VRectangle*>(w)) {
            // Rectangles hit test by default; a transparent fill checks only that alpha is zero,
            // and any other fill colour must match exactly.
            EXPECT_EQ(rect->hitTest(), c.hitTest.value_or(true));
            if (c.transparentFill) {
                EXPECT_EQ(rect->fill().alpha(), 0);
            } else {
                ASSERT_TRUE(c.fill);
                EXPECT_EQ(rect->fill(), *c.fill);
            }
            EXPECT_EQ(rect->stroke(), kBlack);
            EXPECT_DOUBLE_EQ(rect->strokeThickness(), c.strokeThickness);
            EXPECT_DOUBLE_EQ(rect->cornerRadius(), c.cornerRadius);
        }
        if (auto* slider = qobject_cast<VTrackBar*>(w)) {
            ASSERT_TRUE(c.range);
            EXPECT_DOUBLE_EQ(slider->min(), c.range->first);
            EXPECT_DOUBLE_EQ(slider->max(), c.range->second);
            EXPECT_DOUBLE_EQ(slider->value(), c.value);
            EXPECT_EQ(slider->orientation(), c.vertical ? Qt::Vertical : Qt::Horizontal);
            EXPECT_EQ(slider->invertedAppearance(), c.inverted);
        }
        if (auto* bar = qobject_cast<VProgressBar*>(w)) {
            ASSERT_TRUE(c.range);
            EXPECT_EQ(bar->minimum(), c.range->first);
            EXPECT_EQ(bar->maximum(), c.range->second);
            EXPECT_EQ(bar->orientation(), Qt::Horizontal);
        }
        if (auto* combo = qobject_cast<VComboBox*>(w)) {
            ASSERT_TRUE(c.items);
            QStringList items;
            for (int i = 0; i < combo->count(); ++i)
                items << combo->itemText(i);
            EXPECT_EQ(items, *c.items);
        }
        if (auto* sw = qobject_cast<VSwitch*>(w)) {
            EXPECT_FALSE(sw->IsChecked());
        }
        if (auto* box = qobject_cast<QCheckBox*>(w)) {
            EXPECT_FALSE(box->isChecked());
        }
    }
}

void ExpectPolishedLook(QWidget& root, const Table& table)
{
    // ensurePolished applies the style sheets to the form and its children before the fonts and
    // palettes are read.
    root.ensurePolished();
    for (const Control& c : table.controls) {
        SCOPED_TRACE(c.name.toStdString());
        QWidget* w = root.findChild<QWidget*>(c.name);
        ASSERT_NE(w, nullptr);
        // Only labels and buttons are checked; with no weight in the row, Bold expects QFont::Bold
        // and anything else expects Normal.
        if (c.kind != "VLabel" && c.kind != "VButton")
            continue;
        EXPECT_EQ(w->font().weight(), c.weight.value_or(c.bold ? QFont::Bold : QFont::Normal));
        if (c.captionColor) {
            EXPECT_EQ(w->palette().color(QPalette::ButtonText), *c.captionColor);
        }
    }
}

void ExpectNothingElse(QWidget& root, const Table& table)
{
    QStringList names;
    for (const Control& c : table.controls)
        names << c.name;
    QSet<QString> folded;
    for (QWidget* w : root.findChildren<QWidget*>()) {
        const QString name = w->objectName();
        // Unnamed widgets and Qt's own qt_ children are not part of any layout.
        if (name.isEmpty() || name.startsWith("qt_"))
            continue;
        EXPECT_TRUE(names.contains(name)) << name.toStdString() << " is not in the layout";
        // Names go into the set lowered, so a name seen twice in any letter case fails.
        EXPECT_FALSE(folded.contains(name.toLower())) << name.toStdString() << " twice, ignoring case";
        folded.insert(name.toLower());
    }
}

}  // namespace layouttable
