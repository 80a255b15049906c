#include "qkwokwoaboutdialog.h"
#include "ui_qkwokwoaboutdialog.h"

#include <QFont>

namespace {
// The form asks for DejaVu Sans, which Debian installs with its base fonts;
// where it is missing, the hint keeps the fallback a plain sans-serif face
// instead of whatever the font matcher picks first.
void hintSansSerif(QWidget *widget)
{
    QFont font = widget->font();
    font.setStyleHint(QFont::SansSerif);
    widget->setFont(font);
}
} // namespace

QkwoKwoAboutDialog::QkwoKwoAboutDialog(const QString &applicationName, const QString &version, QWidget *parent)
    : QDialog(parent),
      ui(new Ui::QkwoKwoAboutDialogClass)
{
    // The logo lives in this static library; registering here spares every
    // program that shows the dialog from doing it.
    Q_INIT_RESOURCE(qkwogui);
    ui->setupUi(this);
    for (QWidget *widget : {static_cast<QWidget *>(this), static_cast<QWidget *>(ui->applicationNameLabel),
                            static_cast<QWidget *>(ui->versionLabel)})
        hintSansSerif(widget);

    ui->applicationNameLabel->setText(applicationName);
    ui->versionLabel->setText(tr("Version ") + version);
    ui->licenseBox->hide();
    ui->licenseLabel->setText(acknowledgements().join(QStringLiteral("\n\n")));
    ui->licenseBox->show();
    connect(ui->closeButton, &QPushButton::clicked, this, &QDialog::accept);
    resize(minimumSize());
}

QkwoKwoAboutDialog::~QkwoKwoAboutDialog()
{
    delete ui;
}

QStringList QkwoKwoAboutDialog::acknowledgements()
{
    return {
        tr("Button icons (start, stop, help, burn disk): drawn for this application by Dorvant GmbH; "
           "no third-party artwork."),
        tr("Status icons (green and red circle): drawn for this application by Dorvant GmbH; "
           "no third-party artwork."),
    };
}
