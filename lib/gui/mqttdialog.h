#ifndef MQTTDIALOG_H
#define MQTTDIALOG_H

#include "mqttsettings.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// Where this machine's passings go and whose it takes in. Only the path of
// the password file is ever in here: the password stays in its file, out of
// the widgets, the settings and any screenshot of this dialog.
class MqttDialog : public QDialog
{
    Q_OBJECT

public:
    // The file dialog of the Browse... buttons; replaceable so that a test
    // can answer it. Returns the chosen path, or empty when cancelled.
    using OpenFileFunction = std::function<QString(QWidget *parent, const QString &caption, const QString &dir,
                                                   const QString &filter)>;

    explicit MqttDialog(QWidget *parent = nullptr);

    void setSettings(const MqttSettings &settings);
    // What the fields hold. An address that does not parse leaves the host
    // and port as they were set; accept() refuses such an address while
    // sharing is on.
    MqttSettings settings() const;

    void setOpenFileFunction(OpenFileFunction function);

public slots:
    // Stays open with the reason shown when a field is wrong. A password
    // file others may read is told once; OK again keeps it.
    void accept() override;

private:
    void updateEnabled();
    void browse(QLineEdit *edit, const QString &caption, const QString &filter);
    void showMessage(const QString &text, bool error);
    void clearMessage();
    // The first refusal, naming its field, and the field to fix; empty when
    // all is well.
    QString refusal(QWidget **field) const;
    // Reads the password file to find out whether it will do, and drops
    // what it read at once. Empty when it will do without a word.
    QString passwordFileProblem(bool *error) const;
    // The same for the race key file.
    QString raceKeyFileProblem(bool *error) const;

    MqttSettings m_settings;
    OpenFileFunction m_openFile;
    // The password file whose warning the operator has seen.
    QString m_warnedPasswordFile;
    QString m_warnedRaceKeyFile;

    QCheckBox *m_enabledBox = nullptr;
    QWidget *m_fields = nullptr;
    QLineEdit *m_addressEdit = nullptr;
    QLineEdit *m_raceEdit = nullptr;
    QCheckBox *m_publishBox = nullptr;
    QLineEdit *m_fromPointsEdit = nullptr;
    QCheckBox *m_tlsBox = nullptr;
    QLineEdit *m_caFileEdit = nullptr;
    QPushButton *m_caFileButton = nullptr;
    QLineEdit *m_userEdit = nullptr;
    QLineEdit *m_passwordFileEdit = nullptr;
    QPushButton *m_passwordFileButton = nullptr;
    QLineEdit *m_raceKeyFileEdit = nullptr;
    QPushButton *m_raceKeyFileButton = nullptr;
    QLabel *m_messageLabel = nullptr;
};

#endif // MQTTDIALOG_H
