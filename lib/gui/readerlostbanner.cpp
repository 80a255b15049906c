/*
 * Shows a coloured strip with one message, an optional detail line and two buttons, and keeps in
 * m_state whether it announces a loss, a return or nothing. showLost() and showBack() both go
 * through show(), which resets the detail line and the retry offer, so a caller has to set those
 * two afterwards. The acknowledge button brings m_state back to Hidden; the other button just
 * emits tryNowRequested() and leaves the banner as it is.
 */
#include "readerlostbanner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

ReaderLostBanner::ReaderLostBanner(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("readerLostBanner"));
    setFrameShape(QFrame::NoFrame);
    // Without this a child widget lets its parent's background through, and the palette's red or
    // amber would not be painted.
    setAutoFillBackground(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    // Texts name addresses and system errors: plain text, never markup.
    m_textLabel = new QLabel(this);
    m_textLabel->setObjectName(QStringLiteral("readerLostText"));
    m_textLabel->setTextFormat(Qt::PlainText);
    m_textLabel->setWordWrap(true);
    // Larger than the window's text: it has to be seen from across the tent.
    QFont bold = m_textLabel->font();
    bold.setBold(true);
    // pointSizeF() is -1 for a font set in pixels, so the size grows in the unit the font uses: 10
    // pt becomes 12.5 pt, 16 px becomes 20 px.
    if (bold.pointSizeF() > 0)
        bold.setPointSizeF(bold.pointSizeF() * 1.25);
    else
        bold.setPixelSize(bold.pixelSize() * 5 / 4);
    m_textLabel->setFont(bold);
    m_detailLabel = new QLabel(this);
    m_detailLabel->setObjectName(QStringLiteral("readerLostDetail"));
    m_detailLabel->setTextFormat(Qt::PlainText);
    m_detailLabel->setWordWrap(true);
    m_detailLabel->hide();

    m_acknowledgeButton = new QPushButton(tr("Acknowledge"), this);
    m_acknowledgeButton->setObjectName(QStringLiteral("acknowledgeButton"));
    connect(m_acknowledgeButton, &QPushButton::clicked, this, &ReaderLostBanner::acknowledge);

    m_tryNowButton = new QPushButton(tr("Try now"), this);
    m_tryNowButton->setObjectName(QStringLiteral("tryNowButton"));
    m_tryNowButton->hide();
    connect(m_tryNowButton, &QPushButton::clicked, this, &ReaderLostBanner::tryNowRequested);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(m_textLabel);
    texts->addWidget(m_detailLabel);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->addLayout(texts, 1);
    layout->addWidget(m_tryNowButton, 0, Qt::AlignVCenter);
    layout->addWidget(m_acknowledgeButton, 0, Qt::AlignVCenter);

    QPalette colours = palette();
    colours.setColor(QPalette::Window, lostColor());
    colours.setColor(QPalette::WindowText, Qt::white);
    setPalette(colours);
    // Hidden explicitly, so that showing the parent window does not bring up an empty banner with
    // it.
    hide();
}

void ReaderLostBanner::showLost(const QString &text)
{
    show(Lost, text);
}

void ReaderLostBanner::showBack(const QString &text)
{
    show(Back, text);
}

void ReaderLostBanner::setDetail(const QString &text)
{
    m_detailLabel->setText(text);
    m_detailLabel->setVisible(!text.isEmpty());
}

void ReaderLostBanner::setTryNowOffered(bool offered)
{
    // isVisibleTo: the banner itself may be hidden while this is set.
    m_tryNowButton->setVisible(offered);
}

bool ReaderLostBanner::isTryNowOffered() const
{
    return m_tryNowButton->isVisibleTo(const_cast<ReaderLostBanner *>(this));
}

QString ReaderLostBanner::text() const
{
    return m_textLabel->text();
}

QString ReaderLostBanner::detail() const
{
    return m_detailLabel->text();
}

void ReaderLostBanner::show(State state, const QString &text)
{
    m_state = state;
    QPalette colours = palette();
    colours.setColor(QPalette::Window, state == Back ? backColor() : lostColor());
    setPalette(colours);
    m_textLabel->setText(text);
    // What was said about reconnecting no longer holds in the new state.
    setDetail(QString());
    setTryNowOffered(false);
    // Qualified because show(State, QString) hides the inherited show() that takes no arguments.
    QFrame::show();
}

void ReaderLostBanner::acknowledge()
{
    // State and visibility change before the signal goes out: a slot already finds isShowing()
    // false, and may call showLost() again without this method hiding the new message.
    m_state = Hidden;
    hide();
    emit acknowledged();
}
