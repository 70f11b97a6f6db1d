// A row of controls that wraps onto further rows when its width does not hold them side by side.
#pragma once

#include <QLayout>
#include <QList>
#include <QSet>

class QBoxLayout;

// The items stand in their order from left to right, each in the width it asks for; an item that
// no longer fits the row starts the next one. Each row is as high as its highest item; the width a
// row leaves goes to its horizontally expanding items, so a horizontal spacer pushes what follows
// it to the row's right end, also when that wraps onto the next row. An item alone on a row
// narrower than it shrinks down to its minimum width. The layout's minimum width is that of its
// widest item, its height follows its width.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr);
    ~FlowLayout() override;

    // The space between two rows; -1: the horizontal spacing.
    void setVerticalSpacing(int spacing) { verticalSpacing_ = spacing; }
    int verticalSpacing() const;

    // The widget stays on the row of the control before it: where they do not both fit, both
    // go on the next row.
    void keepWithPrevious(QWidget* widget);

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

    // The rows the items take in `width` (the layout's own width, margins included).
    int rowsForWidth(int width) const;

private:
    struct Placed {
        QLayoutItem* item;
        QRect rect;
    };
    // Places the items in the rectangle's width; returns their places and the height they take.
    int Arrange(const QRect& rect, QList<Placed>* placed, int* rows) const;

    QList<QLayoutItem*> items_;
    QSet<QLayoutItem*> kept_;
    int verticalSpacing_ = -1;
};

// Lets the row of controls that `container`'s horizontal box layout holds wrap: its items, margins
// and spacing pass in their order to a FlowLayout that takes the box's place (the box is deleted).
// A container that was told not to grow in height may now grow to hold its rows.
// Returns the new layout; nullptr (and nothing changed) when the container has no horizontal box.
FlowLayout* WrapRow(QWidget* container);
