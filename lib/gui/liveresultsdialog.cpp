/*
 * Asks whether, on which port and to whom live results are served, and hands the answer back as a
 * plain value; nothing here starts a server. The widgets hold the state: setChoice() fills them
 * and choice() reads them back whether OK or Cancel was pressed, so the caller has to look at the
 * dialog's result first.
 */
#include "liveresultsdialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

LiveResultsDialog::LiveResultsDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Live Results"));

    m_enabledBox = new QCheckBox(tr("Live results on port"), this);
    m_enabledBox->setObjectName(QStringLiteral("enabledBox"));
    m_portBox = new QSpinBox(this);
    m_portBox->setObjectName(QStringLiteral("portBox"));
    // Ports below 1024 need privileges a desktop program should not have.
    m_portBox->setRange(1024, 65535);
    // Matches the default in Choice, so without a setChoice() call choice() returns the same as a
    // default Choice.
    m_portBox->setValue(8080);
    m_networkBox = new QCheckBox(tr("Open to the local network (phones, other computers)"), this);
    m_networkBox->setObjectName(QStringLiteral("networkBox"));
    m_networkBox->setToolTip(tr("Off: only a browser on this computer sees the results."));
    m_urlLabel = new QLabel(this);
    m_urlLabel->setObjectName(QStringLiteral("urlLabel"));
    m_urlLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *grid = new QGridLayout;
    grid->addWidget(m_enabledBox, 0, 0);
    grid->addWidget(m_portBox, 0, 1);
    grid->addWidget(m_networkBox, 1, 0, 1, 2);
    grid->addWidget(m_urlLabel, 2, 0, 1, 2);
    grid->setColumnStretch(1, 1);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_enabledBox, &QCheckBox::toggled, this, &LiveResultsDialog::updateEnabled);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);
    // The box starts unticked and toggled has not fired, so without this call both fields would
    // start out editable.
    updateEnabled();
}

void LiveResultsDialog::setChoice(const Choice &choice)
{
    m_enabledBox->setChecked(choice.enabled);
    // The spin box clamps to its range: a port of 80 shows, and comes back from choice(), as 1024.
    m_portBox->setValue(choice.port);
    m_networkBox->setChecked(choice.localNetwork);
    updateEnabled();
}

LiveResultsDialog::Choice LiveResultsDialog::choice() const
{
    Choice choice;
    choice.enabled = m_enabledBox->isChecked();
    // Read even with serving off, so the port is not lost by unticking the box.
    choice.port = m_portBox->value();
    choice.localNetwork = m_networkBox->isChecked();
    return choice;
}

void LiveResultsDialog::setCurrentUrl(const QString &url)
{
    m_urlLabel->setText(url.isEmpty() ? tr("Not served now.") : tr("Served now at %1").arg(url));
}

void LiveResultsDialog::updateEnabled()
{
    m_portBox->setEnabled(m_enabledBox->isChecked());
    m_networkBox->setEnabled(m_enabledBox->isChecked());
}
