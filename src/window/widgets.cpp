#include "widgets.h"

#include <QGraphicsOpacityEffect>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Sliders map their floating-point value onto the integer positions of QSlider with
// this many steps per unit, so a value such as 150.7 shows where it belongs.
constexpr double kStepsPerUnit = 100.0;

int ToPosition(double value) { return static_cast<int>(std::lround(value * kStepsPerUnit)); }

// Marks the kinds drawn dimmed as a whole while disabled.
constexpr const char* DimsProperty = "dimsWhenDisabled";

bool Dims(const QWidget* control) { return control->property(DimsProperty).toBool(); }

// Disabled, of a kind that dims, and not inside a disabled control that dims already
// (the disabled controls around a disabled one form an unbroken chain up to it).
bool DrawnDimmed(const QWidget* control)
{
    if (control->isEnabled() || !Dims(control))
        return false;
    for (const QWidget* up = control->parentWidget(); up && !up->isEnabled(); up = up->parentWidget()) {
        if (Dims(up))
            return false;
    }
    return true;
}

// Draws control at its "opacity", times DisabledOpacity while DrawnDimmed.
void ShowOpacity(QWidget* control)
{
    const QVariant own = control->property("opacity");
    double opacity = own.isValid() ? std::clamp(own.toDouble(), 0.0, 1.0) : 1.0;
    if (DrawnDimmed(control))
        opacity *= DisabledOpacity;
    QGraphicsEffect* current = control->graphicsEffect();
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(current);
    if (current && !effect)
        return;  // an effect of another kind is not ours to replace
    if (opacity >= 1.0) {
        // Drawn straight again, without the detour through an off-screen picture.
        if (effect)
            control->setGraphicsEffect(nullptr);
        return;
    }
    if (!effect) {
        effect = new QGraphicsOpacityEffect(control);  // owned by the control
        control->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
}

// Follows the enabled state of the control it watches. A change reaches the controls on
// it first, then the control; those on it are drawn again with it, since whether they
// dim depends on it (and one disabled on its own hears nothing of its parent's change).
class EnabledWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::EnabledChange && watched->isWidgetType()) {
            auto* control = static_cast<QWidget*>(watched);
            ShowOpacity(control);
            for (QWidget* inside : control->findChildren<QWidget*>())
                ShowOpacity(inside);
        }
        return false;
    }
};

}  // namespace

void DimWhenDisabled(QWidget* control)
{
    control->setProperty(DimsProperty, true);
    control->installEventFilter(new EnabledWatcher(control));  // owned by the control
}

void SetOpacity(QWidget* control, double opacity)
{
    control->setProperty("opacity", opacity);
    ShowOpacity(control);
}

// ---- VButton ----

VButton::VButton(QWidget* parent) : QPushButton(parent)
{
    connect(this, &QPushButton::clicked, this, [this] { emit Click(this); });
}

void VButton::mousePressEvent(QMouseEvent* event)
{
    const QPointF at = event->position();
    emit MouseDown(this, event->button(), event->modifiers(), static_cast<float>(at.x()), static_cast<float>(at.y()));
    QPushButton::mousePressEvent(event);
}

// ---- VLabel ----

VLabel::VLabel(QWidget* parent) : QLabel(parent)
{
    setHitTest(false);
    DimWhenDisabled(this);
}

QColor VLabel::textColor() const { return palette().color(QPalette::WindowText); }

void VLabel::setTextColor(const QColor& color)
{
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    setPalette(p);
}

void VLabel::setHitTest(bool on)
{
    hitTest_ = on;
    setAttribute(Qt::WA_TransparentForMouseEvents, !on);
}

void VLabel::mousePressEvent(QMouseEvent* event)
{
    leftPressed_ = event->button() == Qt::LeftButton;
    const QPointF at = event->position();
    emit MouseDown(this, event->button(), event->modifiers(), static_cast<float>(at.x()), static_cast<float>(at.y()));
    event->accept();
}

void VLabel::mouseReleaseEvent(QMouseEvent* event)
{
    const bool click =
        leftPressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    leftPressed_ = false;
    event->accept();
    if (click)
        emit Click(this);
}

// ---- VImage ----

VImage::VImage(QWidget* parent) : VLabel(parent)
{
    setAlignment(Qt::AlignCenter);
    setHitTest(true);
}

void VImage::paintEvent(QPaintEvent* event)
{
    const QPixmap picture = pixmap();
    const QRect area = contentsRect();
    const QSize own = picture.deviceIndependentSize().toSize();
    if (stretch() || picture.isNull() || (own.width() <= area.width() && own.height() <= area.height())) {
        VLabel::paintEvent(event);
        return;
    }
    QRect target(QPoint(), own.scaled(area.size(), Qt::KeepAspectRatio));
    target.moveCenter(area.center());
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(target, picture);
}

// ---- VRectangle ----

VRectangle::VRectangle(QWidget* parent) : QWidget(parent) { DimWhenDisabled(this); }

void VRectangle::setFill(const QColor& color)
{
    fill_ = color;
    update();
}

void VRectangle::setStroke(const QColor& color)
{
    stroke_ = color;
    update();
}

void VRectangle::setStrokeThickness(double px)
{
    strokeThickness_ = std::max(0.0, px);
    update();
}

void VRectangle::setCornerRadius(double px)
{
    cornerRadius_ = std::max(0.0, px);
    update();
}

void VRectangle::setHitTest(bool on)
{
    hitTest_ = on;
    setAttribute(Qt::WA_TransparentForMouseEvents, !on);
}

void VRectangle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, cornerRadius_ > 0.0);
    // The outline lies inside the bounds, centred on a line half its width in.
    const double inset = strokeThickness_ / 2.0;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    painter.setBrush(fill_.alpha() ? QBrush(fill_) : Qt::NoBrush);
    if (strokeThickness_ > 0.0 && stroke_.alpha())
        painter.setPen(QPen(stroke_, strokeThickness_));
    else
        painter.setPen(Qt::NoPen);
    if (cornerRadius_ > 0.0)
        painter.drawRoundedRect(box, cornerRadius_, cornerRadius_);
    else
        painter.drawRect(box);
}

void VRectangle::mousePressEvent(QMouseEvent* event)
{
    leftPressed_ = event->button() == Qt::LeftButton;
    const QPointF at = event->position();
    emit MouseDown(this, event->button(), event->modifiers(), static_cast<float>(at.x()), static_cast<float>(at.y()));
    event->accept();
}

void VRectangle::mouseReleaseEvent(QMouseEvent* event)
{
    const bool click =
        leftPressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    leftPressed_ = false;
    event->accept();
    if (click)
        emit Click(this);
}

// ---- VTrackBar ----

VTrackBar::VTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    QSlider::setRange(ToPosition(min_), ToPosition(max_));
    // A page step of one unit per click on the groove, one unit per arrow key.
    setSingleStep(static_cast<int>(kStepsPerUnit));
    setPageStep(static_cast<int>(kStepsPerUnit));
    showValue();
    DimWhenDisabled(this);
    connect(this, &QSlider::valueChanged, this, &VTrackBar::userMoved);
}

void VTrackBar::setMin(double v)
{
    min_ = v;
    if (max_ < min_)
        max_ = min_;
    {
        const QSignalBlocker quiet(this);
        QSlider::setRange(ToPosition(min_), ToPosition(max_));
    }
    setValue(value_);
    showValue();
}

void VTrackBar::setMax(double v)
{
    max_ = v;
    if (min_ > max_)
        min_ = max_;
    {
        const QSignalBlocker quiet(this);
        QSlider::setRange(ToPosition(min_), ToPosition(max_));
    }
    setValue(value_);
    showValue();
}

void VTrackBar::setValue(double v)
{
    if (std::isnan(v))
        return;
    v = std::clamp(v, min_, max_);
    if (v == value_)
        return;
    value_ = v;
    showValue();
    emit Change(this);
}

void VTrackBar::showValue()
{
    const QSignalBlocker quiet(this);
    QSlider::setValue(ToPosition(value_));
}

void VTrackBar::userMoved(int position)
{
    // Only the user's moves reach here: code-side changes go through showValue, quietly.
    const double v = std::clamp(position / kStepsPerUnit, min_, max_);
    if (v == value_)
        return;
    value_ = v;
    emit Change(this);
}

void VTrackBar::mouseDoubleClickEvent(QMouseEvent* event)
{
    QSlider::mouseDoubleClickEvent(event);
    emit DblClick(this);
}

// ---- VSwitch ----

VSwitch::VSwitch(QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    DimWhenDisabled(this);
    connect(this, &QAbstractButton::toggled, this, [this] { emit Switch(this); });
}

void VSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = track.height() / 2.0;
    const bool on = isChecked();
    painter.setPen(QPen(QColor(0x30, 0x30, 0x30), 1.0));
    painter.setBrush(on ? QColor(0xF6, 0x9E, 0x2D) : QColor(0x50, 0x50, 0x50));
    painter.drawRoundedRect(track, radius, radius);
    // The thumb sits at the right end when on.
    const double d = track.height() - 2.0;
    const double x = on ? track.right() - 1.0 - d : track.left() + 1.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xF5, 0xF5, 0xF5));  // dimmed with the whole switch when disabled
    painter.drawEllipse(QRectF(x, track.top() + 1.0, d, d));
}

// ---- VComboBox ----

VComboBox::VComboBox(QWidget* parent) : QComboBox(parent)
{
    DimWhenDisabled(this);
    connect(this, &QComboBox::currentIndexChanged, this, [this] { emit Change(this); });
}

void VComboBox::ClearItems()
{
    // clear() reports a change to -1 of its own; an emptied list changes nothing here.
    const QSignalBlocker quiet(this);
    clear();
}

void VComboBox::AddItems(const QStringList& items)
{
    // The first item added to an empty list becomes selected on its own: undo that quietly.
    const QSignalBlocker quiet(this);
    const int before = currentIndex();
    addItems(items);
    if (currentIndex() != before)
        setCurrentIndex(before);
}

void VComboBox::SetItemIndex(int index)
{
    if (index < -1 || index >= count())
        index = -1;
    setCurrentIndex(index);
}

void VComboBox::SetWheelNeedsFocus(bool on)
{
    wheelNeedsFocus_ = on;
    // Qt's lists take the focus from the wheel itself, before the turn reaches them.
    setFocusPolicy(on ? Qt::StrongFocus : Qt::WheelFocus);
}

void VComboBox::wheelEvent(QWheelEvent* event)
{
    if (wheelNeedsFocus_ && !hasFocus()) {
        event->ignore();  // on to the control beneath
        return;
    }
    QComboBox::wheelEvent(event);
}

// ---- VPanel ----

VPanel::VPanel(QWidget* parent) : QFrame(parent)
{
    setAttribute(Qt::WA_StyledBackground);
    DimWhenDisabled(this);
}

// ---- VProgressBar ----

VProgressBar::VProgressBar(QWidget* parent) : QProgressBar(parent)
{
    setTextVisible(false);
    DimWhenDisabled(this);
}

void VProgressBar::mousePressEvent(QMouseEvent* event)
{
    const QPointF at = event->position();
    emit MouseDown(this, event->button(), event->modifiers(), static_cast<float>(at.x()), static_cast<float>(at.y()));
    event->accept();
}

// ---- VPaintBox ----

VPaintBox::VPaintBox(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    DimWhenDisabled(this);
}

void VPaintBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setClipRect(rect());
    emit Paint(this, &painter);
}

void VPaintBox::mousePressEvent(QMouseEvent* event)
{
    const QPointF at = event->position();
    emit MouseDown(this, event->button(), event->modifiers(), static_cast<float>(at.x()), static_cast<float>(at.y()));
    event->accept();
}

void VPaintBox::mouseReleaseEvent(QMouseEvent* event)
{
    const QPointF at = event->position();
    emit MouseUp(this, event->button(), event->modifiers(), static_cast<float>(at.x()), static_cast<float>(at.y()));
    event->accept();
}

// ---- Helpers ----

int TagOf(const QObject* control) { return control ? control->property("Tag").toInt() : 0; }

void SetStyleLookup(QWidget* control, const QString& style)
{
    control->setProperty("styleLookup", style);
    // A changed property shows only once the style has looked at the widget again.
    QStyle* s = control->style();
    s->unpolish(control);
    s->polish(control);
    for (QWidget* child : control->findChildren<QWidget*>()) {
        child->style()->unpolish(child);
        child->style()->polish(child);
    }
    control->update();
}

QWidget* FindControl(QWidget* root, const QString& name)
{
    if (root->objectName().compare(name, Qt::CaseInsensitive) == 0)
        return root;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (w->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return w;
    }
    return nullptr;
}

QStringList BindHandlers(QWidget* root, QObject* form)
{
    static const char* const events[] = {"Click", "MouseDown", "MouseUp", "Change", "DblClick", "Switch", "Paint"};
    QStringList missing;
    QList<QWidget*> controls = root->findChildren<QWidget*>();
    controls.prepend(root);
    const QMetaObject* formMeta = form->metaObject();
    for (QWidget* control : controls) {
        const QMetaObject* meta = control->metaObject();
        for (const char* event : events) {
            const QString handler = control->property(QByteArray("on") + event).toString();
            if (handler.isEmpty())
                continue;
            // The signal may be declared on a base kind (VImage's events are VLabel's).
            int signalIndex = -1;
            for (int i = 0; i < meta->methodCount() && signalIndex < 0; ++i) {
                const QMetaMethod m = meta->method(i);
                if (m.methodType() == QMetaMethod::Signal && m.name() == event)
                    signalIndex = i;
            }
            const QMetaMethod signal = signalIndex >= 0 ? meta->method(signalIndex) : QMetaMethod();
            int slotIndex = -1;
            if (signal.isValid()) {
                const QByteArray signature = handler.toLatin1() + "(" + signal.parameterTypes().join(',') + ")";
                slotIndex = formMeta->indexOfSlot(QMetaObject::normalizedSignature(signature.constData()));
            }
            if (slotIndex < 0) {
                missing << handler;
                continue;
            }
            QObject::connect(control, signal, form, formMeta->method(slotIndex));
        }
    }
    missing.removeDuplicates();
    return missing;
}

void ApplyLayoutFonts(QWidget* root)
{
    QList<QWidget*> controls = root->findChildren<QWidget*>();
    controls.prepend(root);
    for (QWidget* control : controls) {
        if (!control->testAttribute(Qt::WA_SetFont))
            continue;
        QFont font = control->font();
        if (font.pointSizeF() > 0) {
            font.setPixelSize(static_cast<int>(std::lround(font.pointSizeF())));
            control->setFont(font);
        }
    }
}

void ApplyLayoutOpacity(QWidget* root)
{
    for (QWidget* control : root->findChildren<QWidget*>())
        ShowOpacity(control);
}
