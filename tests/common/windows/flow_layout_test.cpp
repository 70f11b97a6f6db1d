// A row of controls that wraps onto further rows when it is narrow.
#include "common/windows/FlowLayout.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// A control that asks for a given size and gives way down to a given minimum.
class Block : public QWidget {
public:
    Block(const char* name, QSize hint, int leastWidth, QWidget* parent) : QWidget(parent), hint_(hint), least_(leastWidth, hint.height())
    {
        setObjectName(name);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return hint_; }
    QSize minimumSizeHint() const override { return least_; }

private:
    QSize hint_;
    QSize least_;
};

// The row as a form builds it: a horizontal box with margins 2 and spacing 6 holding A (100 x 20),
// B (150 x 30, gives way to 90), a spacer and C (80 x 20); then made to wrap.
struct Row {
    QWidget container;
    Block* a = new Block("A", QSize(100, 20), 100, &container);
    Block* b = new Block("B", QSize(150, 30), 90, &container);
    Block* c = new Block("C", QSize(80, 20), 80, &container);
    FlowLayout* flow = nullptr;

    Row()
    {
        auto* box = new QHBoxLayout(&container);
        box->setObjectName("RowLayout");
        box->setContentsMargins(2, 2, 2, 2);
        box->setSpacing(6);
        box->addWidget(a);
        box->addWidget(b);
        box->addStretch();
        box->addWidget(c);
        flow = WrapRow(&container);
    }
    // The row laid out in a width (the container's own minimum aside).
    void LayOut(int width) { flow->setGeometry(QRect(0, 0, width, flow->heightForWidth(width))); }
};

TEST(FlowLayout, TheRowWrapsWhereItsControlsNoLongerFit)
{
    struct Case {
        const char* what;
        int width;
        bool hideB;
        bool keepCWithB;
        int rows;
        int height;
        QRect a, b, c;
    };
    const Case cases[] = {
        // One row 30 high: the lower controls centred in it, the spacer pushes C to the right end.
        {"wide", 500, false, false, 1, 34, QRect(2, 7, 100, 20), QRect(108, 2, 150, 30), QRect(418, 7, 80, 20)},
        // Exactly as wide as the row needs.
        {"just wide enough", 346, false, false, 1, 34, QRect(2, 7, 100, 20), QRect(108, 2, 150, 30), QRect(264, 7, 80, 20)},
        // C wraps to a second row, the rows 6 apart; the spacer before it still pushes it right.
        {"one pixel less", 345, false, false, 2, 60, QRect(2, 7, 100, 20), QRect(108, 2, 150, 30), QRect(263, 38, 80, 20)},
        // Each control on a row of its own; B gives way to the row's width.
        {"narrow", 124, false, false, 3, 86, QRect(2, 2, 100, 20), QRect(2, 28, 120, 30), QRect(42, 64, 80, 20)},
        // B never below its own minimum.
        {"narrower than a minimum", 60, false, false, 3, 86, QRect(2, 2, 100, 20), QRect(2, 28, 90, 30), QRect(2, 64, 80, 20)},
        // A hidden control takes no room: A and C share one row.
        {"B hidden", 200, true, false, 1, 24, QRect(2, 2, 100, 20), QRect(), QRect(118, 2, 80, 20)},
        // C kept with B: where C does not fit beside B, B goes to the next row with it.
        {"C kept with B", 345, false, true, 2, 60, QRect(2, 2, 100, 20), QRect(2, 28, 150, 30), QRect(263, 33, 80, 20)},
        {"C kept with B, wide", 346, false, true, 1, 34, QRect(2, 7, 100, 20), QRect(108, 2, 150, 30), QRect(264, 7, 80, 20)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Row row;
        row.container.show();
        row.b->setVisible(!k.hideB);
        if (k.keepCWithB) row.flow->keepWithPrevious(row.c);
        row.LayOut(k.width);
        EXPECT_EQ(row.flow->rowsForWidth(k.width), k.rows);
        EXPECT_EQ(row.flow->heightForWidth(k.width), k.height);
        EXPECT_EQ(row.a->geometry(), k.a);
        if (!k.hideB) {
            EXPECT_EQ(row.b->geometry(), k.b);
        }
        EXPECT_EQ(row.c->geometry(), k.c);
        // The controls never overlap.
        EXPECT_FALSE(row.a->geometry().intersects(row.c->geometry()));
        if (!k.hideB) {
            EXPECT_FALSE(row.b->geometry().intersects(row.a->geometry()));
            EXPECT_FALSE(row.b->geometry().intersects(row.c->geometry()));
        }
    }
}

TEST(FlowLayout, AnExpandingControlTakesWhatItsRowLeaves)
{
    Row row;
    row.container.show();
    row.a->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row.a->setMaximumWidth(200);
    // The expanding control and the spacer share the row's spare width; A stops at its maximum.
    row.LayOut(600);
    EXPECT_EQ(row.a->geometry(), QRect(2, 7, 200, 20));
    EXPECT_EQ(row.b->geometry().x(), 208);
    EXPECT_EQ(row.c->geometry().right(), 597);
    // On a row of its own it fills the row (up to its maximum).
    row.LayOut(180);
    EXPECT_EQ(row.a->geometry(), QRect(2, 2, 176, 20));
}

TEST(FlowLayout, TheWrappedRowKeepsTheFormsItemsAndSizes)
{
    Row row;
    ASSERT_NE(row.flow, nullptr);
    EXPECT_EQ(row.container.layout(), row.flow);
    EXPECT_EQ(row.flow->objectName(), "RowLayout");
    EXPECT_EQ(row.flow->contentsMargins(), QMargins(2, 2, 2, 2));
    EXPECT_EQ(row.flow->spacing(), 6);
    ASSERT_EQ(row.flow->count(), 4);
    EXPECT_EQ(row.flow->itemAt(0)->widget(), row.a);
    EXPECT_EQ(row.flow->itemAt(1)->widget(), row.b);
    EXPECT_NE(row.flow->itemAt(2)->spacerItem(), nullptr);
    EXPECT_EQ(row.flow->itemAt(3)->widget(), row.c);
    // Its minimum: the widest control's; its wish: all on one row.
    EXPECT_EQ(row.flow->minimumSize(), QSize(104, 34));
    EXPECT_EQ(row.flow->sizeHint(), QSize(346, 34));
    EXPECT_TRUE(row.flow->hasHeightForWidth());

    // A column is no row to wrap.
    QWidget column;
    auto* box = new QVBoxLayout(&column);
    box->addWidget(new QPushButton("x", &column));
    EXPECT_EQ(WrapRow(&column), nullptr);
    EXPECT_EQ(column.layout(), box);
    EXPECT_EQ(WrapRow(nullptr), nullptr);
}

// Below a table that takes the height, as on a window's page: a narrower page gives the row the
// height of its wrapped rows, and the table what is left.
TEST(FlowLayout, APageGivesTheWrappedRowItsHeight)
{
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* table = new QWidget(&page);
    table->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    column->addWidget(table);
    auto* row = new Row;  // the row's container joins the page
    row->container.setParent(&page);
    column->addWidget(&row->container);
    page.resize(500, 300);
    page.show();
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    EXPECT_EQ(row->container.geometry(), QRect(0, 266, 500, 34));
    EXPECT_EQ(table->height(), 262);
    page.resize(300, 300);
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    EXPECT_EQ(row->container.geometry(), QRect(0, 240, 300, 60));
    EXPECT_EQ(table->height(), 236);
    EXPECT_EQ(row->c->geometry(), QRect(218, 38, 80, 20));
    // The page may be no narrower than the row's widest control.
    EXPECT_EQ(page.minimumSizeHint().width(), 104);
    row->container.setParent(nullptr);
    delete row;
}

}  // namespace
