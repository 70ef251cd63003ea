#include "text_fit.h"

#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOption>

#include <algorithm>

namespace {

// A text's size in its widget's font, and the room the widget's style leaves
// around the place where it draws it.
struct TextRoom {
    QSize text;
    QSize around;
};

QSize around(const QWidget* w, const QRect& place) { return w->size() - place.size(); }

bool room_of(QWidget* w, TextRoom* room) {
    QFontMetrics metrics(w->font());
    if (auto* label = qobject_cast<QLabel*>(w)) {
        if (label->text().isEmpty()) return false;
        QRect place = label->contentsRect();
        // A wrapping label needs only the height of its lines at its width.
        if (label->wordWrap())
            *room = {QSize(0, metrics.boundingRect(QRect(0, 0, place.width(), 1 << 20), Qt::TextWordWrap,
                                                   label->text()).height()),
                     around(w, place)};
        else
            *room = {metrics.size(0, label->text()), around(w, place)};
        return true;
    }
    if (auto* button = qobject_cast<QPushButton*>(w)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        if (button->isDefault()) option.features |= QStyleOptionButton::DefaultButton;
        if (button->autoDefault()) option.features |= QStyleOptionButton::AutoDefaultButton;
        QRect place = w->style()->subElementRect(QStyle::SE_PushButtonContents, &option, w);
        // Some air on either side, as a button has it when sized for its text.
        QSize text = metrics.size(Qt::TextShowMnemonic, button->text()) +
                     QSize(w->style()->pixelMetric(QStyle::PM_ButtonMargin, &option, w), 0);
        *room = {text, around(w, place)};
        return true;
    }
    if (auto* option_button = qobject_cast<QRadioButton*>(w)) {
        QStyleOptionButton option;
        option.initFrom(option_button);
        option.text = option_button->text();
        QRect place = w->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, w);
        *room = {metrics.size(Qt::TextShowMnemonic, option_button->text()), around(w, place)};
        return true;
    }
    if (auto* frame = qobject_cast<QGroupBox*>(w)) {
        QStyleOptionGroupBox option;
        option.initFrom(frame);
        option.text = frame->title();
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        QRect label = w->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, w);
        // The title keeps the same margin on its right as on its left.
        *room = {QSize(metrics.size(Qt::TextShowMnemonic, frame->title()).width(), 0), QSize(2 * label.left(), 0)};
        return true;
    }
    if (auto* box = qobject_cast<QLineEdit*>(w)) {
        QStyleOptionFrame option;
        option.initFrom(box);
        option.lineWidth = w->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, w);
        QRect place = w->style()->subElementRect(QStyle::SE_LineEditContents, &option, w);
        *room = {metrics.size(0, box->text()), around(w, place)};
        return true;
    }
    return false;
}

}  // namespace

double growth_for_texts(const std::vector<QWidget*>& controls) {
    double growth = 1;
    for (QWidget* w : controls) {
        TextRoom room;
        if (!room_of(w, &room) || w->width() <= 0 || w->height() <= 0) continue;
        // What the style takes around the text does not grow with the place.
        growth = std::max(growth, double(room.text.width() + room.around.width()) / w->width());
        if (room.text.height() > 0)
            growth = std::max(growth, double(room.text.height() + room.around.height()) / w->height());
    }
    return growth;
}
