/*
 * Checks that the sorting proxy orders rows by their displayed text, even where that differs from
 * numeric order, and that it follows its source through a clear. A real tag table with a
 * hand-moved clock supplies the rows, and the tests read them back through the proxy in sorted
 * order. The last test replaces the table with a plain item model holding integers.
 */
#include "tagtablemodel.h"
#include "tagtableproxy.h"

#include <QAbstractItemModelTester>
#include <QStandardItemModel>
#include <QtTest>

namespace {
const QDateTime t0(QDate(2026, 12, 13), QTime(9, 0, 0));

// Sets only the binary id. The tests still expect texts such as 1F-00 in the first column, so the
// table must build them from the bytes.
QkwoGlobal::TagReadEvent read(const QByteArray &id)
{
    QkwoGlobal::TagReadEvent tag;
    tag.tagId = id;
    return tag;
}

QStringList column(const QAbstractItemModel &model, int c)
{
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts << model.data(model.index(row, c)).toString();
    return texts;
}
} // namespace

class tst_TagTableProxy : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void sortsAsText_data();
    void sortsAsText();
    void lapCountsSortAsText();
    void timesSortAsText();
    void followsModelThroughClear();
    void nonTextDoesNotReorder();

private:
    void lapsFor(const QByteArray &id, int laps);

    QDateTime now;
    TagTableModel *model = nullptr;
    TagTableProxy *proxy = nullptr;
    QAbstractItemModelTester *tester = nullptr;
};

void tst_TagTableProxy::init()
{
    now = t0;
    model = new TagTableModel;
    model->setClock([this] { return now.toMSecsSinceEpoch(); });
    proxy = new TagTableProxy(model);
    proxy->setSourceModel(model);
    // The proxy and the tester both have the model as parent, so deleting the model in cleanup
    // deletes them too. Their pointers are stale until init sets them again.
    tester = new QAbstractItemModelTester(proxy, QAbstractItemModelTester::FailureReportingMode::QtTest, model);
}

void tst_TagTableProxy::cleanup()
{
    delete model;
    model = nullptr;
}

// Each lap needs the tag to be away for longer than lost plus ignore time.
void tst_TagTableProxy::lapsFor(const QByteArray &id, int laps)
{
    // Creates the tag or continues it; from a new tag, the given number of laps takes one read
    // more than that, since the first only starts the counting.
    model->cyclicInventory(read(id), 1, 1);
    for (int lap = 0; lap < laps; ++lap) {
        // With limits of 1 and 1, two seconds of silence make the tag lost and four make it away,
        // so the read that follows completes a lap.
        now = now.addSecs(2);
        model->evaluate(1, 1);
        now = now.addSecs(2);
        model->evaluate(1, 1);
        model->cyclicInventory(read(id), 1, 1);
    }
}

void tst_TagTableProxy::sortsAsText_data()
{
    QTest::addColumn<int>("order");
    QTest::addColumn<QStringList>("ids");
    QTest::newRow("ascending") << int(Qt::AscendingOrder) << QStringList{"0A", "1F-00", "E2-00", "E2-01"};
    QTest::newRow("descending") << int(Qt::DescendingOrder) << QStringList{"E2-01", "E2-00", "1F-00", "0A"};
}

void tst_TagTableProxy::sortsAsText()
{
    QFETCH(int, order);
    QFETCH(QStringList, ids);
    for (const char *hex : {"e201", "0a", "e200", "1f00"})
        model->cyclicInventory(read(QByteArray::fromHex(hex)), 5, 20);
    proxy->sort(0, Qt::SortOrder(order));
    QCOMPARE(column(*proxy, 0), ids);
}

void tst_TagTableProxy::lapCountsSortAsText()
{
    lapsFor("\x01", 1);
    lapsFor("\x02", 10);
    lapsFor("\x03", 2);
    proxy->sort(1, Qt::AscendingOrder);
    // Compared as text, "10" comes before "2" because the first characters decide.
    QCOMPARE(column(*proxy, 1), (QStringList{"1", "10", "2"}));
}

void tst_TagTableProxy::timesSortAsText()
{
    model->cyclicInventory(read("\x01"), 5, 20);
    now = now.addMSecs(3500);
    model->cyclicInventory(read("\x02"), 5, 20);
    now = now.addSecs(9);
    // The tags were first read at 0 s and 3.5 s, and the clock is now at 12.5 s, which gives
    // overall times of 12.5 s and 9 s. As text the longer time sorts first.
    model->evaluate(5, 20);
    proxy->sort(4, Qt::AscendingOrder);
    QCOMPARE(column(*proxy, 4), (QStringList{"12.5 s", "9 s"}));
    proxy->sort(4, Qt::DescendingOrder);
    QCOMPARE(column(*proxy, 4), (QStringList{"9 s", "12.5 s"}));
}

void tst_TagTableProxy::followsModelThroughClear()
{
    model->cyclicInventory(read("\x02"), 5, 20);
    model->cyclicInventory(read("\x01"), 5, 20);
    proxy->sort(0, Qt::AscendingOrder);
    QCOMPARE(column(*proxy, 0), (QStringList{"01", "02"}));
    model->clear();
    QCOMPARE(proxy->rowCount(), 0);
    model->cyclicInventory(read("\x03"), 5, 20);
    QCOMPARE(column(*proxy, 0), QStringList{"03"});
}

void tst_TagTableProxy::nonTextDoesNotReorder()
{
    QStandardItemModel numbers;
    for (int value : {3, 1, 2}) {
        auto *item = new QStandardItem;
        item->setData(value, Qt::DisplayRole);
        // The model takes ownership of the item.
        numbers.appendRow(item);
    }
    TagTableProxy numberProxy;
    numberProxy.setSourceModel(&numbers);
    numberProxy.sort(0, Qt::AscendingOrder);
    // Comparing as numbers or as text would both give 1, 2, 3. Values that are not strings must
    // leave the source order as it is.
    QCOMPARE(column(numberProxy, 0), (QStringList{"3", "1", "2"}));
}

QTEST_MAIN(tst_TagTableProxy)
#include "tst_tagtableproxy.moc"
