#pragma once
// The control kinds of the two windows. Each kind raises its events with the sender
// first, the way the forms' handlers take them; mouse events also carry the button, the
// modifier keys and the position in the control's coordinates as floats.
//
// Every kind but the button is drawn dimmed while it is disabled: the whole control at
// reduced opacity, over the opacity its layout gives it (DimWhenDisabled).
//
// Properties the layouts set on every kind (dynamic properties, read by name):
//   "Tag"          int, 0 unless the layout says otherwise
//   "styleLookup"  the style of the style book the control asks for; a name the book
//                  lacks falls back to the book's look for that kind
//   "onClick", "onMouseDown", "onMouseUp", "onChange", "onDblClick", "onSwitch",
//   "onPaint"      the name of the form's handler bound to that event (BindHandlers)
//   "Hint"         a hint text that is kept but not shown (a shown hint is the tool tip)
// Sizes of fonts in the layouts are pixels (ApplyLayoutFonts).

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStringList>
#include <QWidget>

class QPainter;

// A push button. Click comes after a left-button press and release on the button;
// MouseDown for every button press.
// The style book draws a disabled button's own look; the pictures on it are drawn
// dimmed, as its caption is.
class VButton : public QPushButton {
    Q_OBJECT
public:
    explicit VButton(QWidget* parent = nullptr);

signals:
    void Click(QObject* Sender);
    void MouseDown(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, float X, float Y);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// A text label. Not hit-testable unless hitTest is set: mouse input then goes to the
// control beneath, as for a caption lying on a light.
class VLabel : public QLabel {
    Q_OBJECT
    Q_PROPERTY(QColor textColor READ textColor WRITE setTextColor)
    Q_PROPERTY(bool hitTest READ hitTest WRITE setHitTest)
public:
    explicit VLabel(QWidget* parent = nullptr);

    QColor textColor() const;
    void setTextColor(const QColor& color);
    bool hitTest() const { return hitTest_; }
    void setHitTest(bool on);

signals:
    void Click(QObject* Sender);
    void MouseDown(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, float X, float Y);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool hitTest_ = false;
    bool leftPressed_ = false;
};

// A picture. Hit-testable by default; stretch scales the picture to the control,
// otherwise it is drawn at its own size, centred, or, when it is larger than the control,
// shrunk to fit with its proportions kept (never cut off at the edges).
class VImage : public VLabel {
    Q_OBJECT
    Q_PROPERTY(bool stretch READ stretch WRITE setStretch)
public:
    explicit VImage(QWidget* parent = nullptr);
    bool stretch() const { return hasScaledContents(); }
    void setStretch(bool on) { setScaledContents(on); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A rectangle with a fill, an outline and rounded corners. Hit-testable by default.
class VRectangle : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor fill READ fill WRITE setFill)
    Q_PROPERTY(QColor stroke READ stroke WRITE setStroke)
    Q_PROPERTY(double strokeThickness READ strokeThickness WRITE setStrokeThickness)
    Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius)
    Q_PROPERTY(bool hitTest READ hitTest WRITE setHitTest)
public:
    explicit VRectangle(QWidget* parent = nullptr);

    QColor fill() const { return fill_; }
    void setFill(const QColor& color);
    QColor stroke() const { return stroke_; }
    void setStroke(const QColor& color);
    double strokeThickness() const { return strokeThickness_; }
    void setStrokeThickness(double px);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double px);
    bool hitTest() const { return hitTest_; }
    void setHitTest(bool on);

signals:
    void Click(QObject* Sender);
    void MouseDown(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, float X, float Y);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QColor fill_{0xFF, 0xFF, 0xFF};
    QColor stroke_{0, 0, 0};
    double strokeThickness_ = 1.0;
    double cornerRadius_ = 0.0;
    bool hitTest_ = true;
    bool leftPressed_ = false;
};

// A slider holding a floating-point value within [minimum, maximum]. Setting a value
// outside the range keeps it at the nearer end; Change is raised only when the value
// really changes, whether code or the user moved it. invertedAppearance puts the
// minimum at the top of a vertical slider.
class VTrackBar : public QSlider {
    Q_OBJECT
    Q_PROPERTY(double min READ min WRITE setMin)
    Q_PROPERTY(double max READ max WRITE setMax)
    Q_PROPERTY(double value READ value WRITE setValue)
public:
    explicit VTrackBar(QWidget* parent = nullptr);

    double min() const { return min_; }
    double max() const { return max_; }
    double value() const { return value_; }
    void setMin(double v);
    void setMax(double v);
    void setValue(double v);

signals:
    void Change(QObject* Sender);
    void DblClick(QObject* Sender);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void showValue();
    void userMoved(int position);

    double min_ = 0.0;
    double max_ = 100.0;
    double value_ = 0.0;
};

// An on/off switch. Switch is raised when the state changes (by code or by a click).
class VSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit VSwitch(QWidget* parent = nullptr);
    bool IsChecked() const { return isChecked(); }
    void SetChecked(bool on) { setChecked(on); }
    QSize sizeHint() const override { return {65, 17}; }

signals:
    void Switch(QObject* Sender);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A drop-down list. Change is raised when the selected index changes and only then;
// ClearItems and AddItems leave the list with no selection (-1) and raise nothing.
class VComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit VComboBox(QWidget* parent = nullptr);
    void ClearItems();
    void AddItems(const QStringList& items);
    int ItemIndex() const { return currentIndex(); }
    // Selects index (-1 for none); an index past the list selects none.
    void SetItemIndex(int index);
    // For a list whose change is heavy (an engine restart, an input reopened): the wheel
    // turned over it while it is closed and has no focus scrolls past it instead of
    // choosing, and a turn of the wheel no longer gives it the focus.
    void SetWheelNeedsFocus(bool on);

signals:
    void Change(QObject* Sender);

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    bool wheelNeedsFocus_ = false;
};

// A panel: a rectangle drawn by the style book from its styleLookup. "opacity" (a
// dynamic property, 0..1) fades the panel and everything on it.
class VPanel : public QFrame {
    Q_OBJECT
public:
    explicit VPanel(QWidget* parent = nullptr);
};

// A progress bar with a mouse-down event.
class VProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit VProgressBar(QWidget* parent = nullptr);

signals:
    void MouseDown(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, float X, float Y);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// A transparent surface whose owner paints it: Paint hands over a painter clipped to
// the box.
class VPaintBox : public QWidget {
    Q_OBJECT
public:
    explicit VPaintBox(QWidget* parent = nullptr);

signals:
    void Paint(QObject* Sender, QPainter* Canvas);
    void MouseDown(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, float X, float Y);
    void MouseUp(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, float X, float Y);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// ---- Helpers for forms ----

// The Tag of a control (0 when it has none).
int TagOf(const QObject* control);

// Sets the style a control asks for and re-polishes it and everything on it, so the
// new look shows at once.
void SetStyleLookup(QWidget* control, const QString& style);

// The first descendant of root whose object name equals name, ignoring letter case.
QWidget* FindControl(QWidget* root, const QString& name);

// Connects each "on<Event>" property of every descendant of root (and of root itself) to
// the handler of that name on form: the control's signal <Event> to the form's slot of the
// same arguments. Returns the handler names the form does not have (yet).
QStringList BindHandlers(QWidget* root, QObject* form);

// Reads the layouts' font sizes as pixels: every control whose font the layout set gets
// that size in pixels. Controls that inherit their font keep the application's.
void ApplyLayoutFonts(QWidget* root);

// The opacity a disabled control is drawn at, times its own "opacity".
inline constexpr double DisabledOpacity = 0.5;

// Draws control at DisabledOpacity whenever it is disabled, unless a disabled control
// around it is drawn dimmed already (a control takes the state of its parent), and at
// its own "opacity" again once enabled. The control kinds call it when they are made.
void DimWhenDisabled(QWidget* control);

// Sets control's "opacity" (0..1; 1: not faded) and draws it so, control and everything
// on it, dimmed further while it is disabled.
void SetOpacity(QWidget* control, double opacity);

// Draws every descendant of root at its layout's "opacity", and dimmed where it starts
// disabled (a control made inside a disabled one is disabled without being told).
void ApplyLayoutOpacity(QWidget* root);
