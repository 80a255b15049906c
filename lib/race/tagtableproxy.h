#ifndef TAGTABLEPROXY_H
#define TAGTABLEPROXY_H

#include <QSortFilterProxyModel>

// Sort proxy of the lap table. Every cell is text, so every column sorts as
// plain text in character-code order.
class TagTableProxy : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit TagTableProxy(QObject *parent = nullptr);

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
};

#endif // TAGTABLEPROXY_H
