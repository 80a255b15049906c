#ifndef QKWOKWOABOUTDIALOG_H
#define QKWOKWOABOUTDIALOG_H

#include <QDialog>
#include <QString>
#include <QStringList>

namespace Ui {
class QkwoKwoAboutDialogClass;
}

// The modal about box: logo, application name and version, the maker's
// notice and contact block, the acknowledgements of the icon sets, the
// warranty disclaimer.
class QkwoKwoAboutDialog : public QDialog
{
    Q_OBJECT
public:
    QkwoKwoAboutDialog(const QString &applicationName, const QString &version, QWidget *parent = nullptr);
    ~QkwoKwoAboutDialog() override;

    // One entry per icon set the application's buttons and status icons use.
    static QStringList acknowledgements();

private:
    Ui::QkwoKwoAboutDialogClass *ui;
};

#endif // QKWOKWOABOUTDIALOG_H
