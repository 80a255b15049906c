#ifndef QKWOTRACEMODEL_H
#define QKWOTRACEMODEL_H

#include <QChar>
#include <QColor>
#include <QMap>
#include <QMessageBox>
#include <QObject>
#include <QString>

#include <functional>

class QStandardItemModel;
class QWidget;

// Turns trace lines into rows of a five-column item model for a trace
// window (newest first), colours the rows by thread, marks warnings and
// errors with the standard message icons, and exports the rows to a file.
class QkwoTraceModel : public QObject
{
    Q_OBJECT
public:
    enum Column { IndexColumn, TimeColumn, ClassColumn, ThreadColumn, MessageColumn };

    // The dialogs of exportTrace; replaceable so that a test can answer them.
    using SaveFileFunction = std::function<QString(QWidget *parent, const QString &caption, const QString &dir,
                                                   const QString &filter)>;
    using MessageFunction = std::function<void(QMessageBox::Icon icon, QWidget *parent, const QString &title,
                                               const QString &text)>;

    // separator: a space for lines in the trace format, ';' for lines in
    // the exported format.
    QkwoTraceModel(QStandardItemModel *model, QWidget *parentWidget, QChar separator, QObject *parent = nullptr);

    QStandardItemModel *model() const { return m_model; }
    QChar separator() const { return m_separator; }

    void setSaveFileFunction(SaveFileFunction function);
    void setMessageFunction(MessageFunction function);

    // The folder and file name exportTrace proposes.
    static QString proposedExportFile();

public slots:
    void trace(QString message);
    void clear();
    void exportTrace();

private:
    QColor colorOf(const QString &thread);
    bool writeExport(const QString &fileName) const;

    QStandardItemModel *m_model;
    QWidget *m_parentWidget;
    QChar m_separator;
    QMap<QString, QColor> m_classColors;
    SaveFileFunction m_saveFile;
    MessageFunction m_message;
};

#endif // QKWOTRACEMODEL_H
