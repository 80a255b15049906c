#ifndef LIVERESULTSDIALOG_H
#define LIVERESULTSDIALOG_H

#include <QDialog>

class QCheckBox;
class QLabel;
class QSpinBox;

// Whether the live results are served, on which port, and to whom: this
// machine only, or the local network too, which is a choice the operator
// makes on purpose.
class LiveResultsDialog : public QDialog
{
    Q_OBJECT

public:
    struct Choice
    {
        bool enabled = false;
        int port = 8080;
        bool localNetwork = false;
    };

    explicit LiveResultsDialog(QWidget *parent = nullptr);

    void setChoice(const Choice &choice);
    Choice choice() const;
    // Where the results are served now, for the operator to pass on; empty
    // when they are not.
    void setCurrentUrl(const QString &url);

private:
    void updateEnabled();

    QCheckBox *m_enabledBox = nullptr;
    QSpinBox *m_portBox = nullptr;
    QCheckBox *m_networkBox = nullptr;
    QLabel *m_urlLabel = nullptr;
};

#endif // LIVERESULTSDIALOG_H
