/*
 * Keeps two separate watch lists, USB and HID, of vendor/product pairs and answers whether a pair
 * is on one of them.
 */
#include "qkwodevicedetectorbase.h"

QkwoDeviceDetectorBase::QkwoDeviceDetectorBase(QObject *parent) : QObject(parent)
{
}

QkwoDeviceDetectorBase::~QkwoDeviceDetectorBase() = default;

bool QkwoDeviceDetectorBase::isUsbWatched(ushort vendorID, ushort productID) const
{
    return usbWatchList.contains(vendorID, productID);
}

bool QkwoDeviceDetectorBase::isHidWatched(ushort vendorID, ushort productID) const
{
    return hidWatchList.contains(vendorID, productID);
}

void QkwoDeviceDetectorBase::watch(QMultiMap<quint16, quint16> &list, ushort vendorID, ushort productID)
{
    // QMultiMap::insert would store an equal pair again, hence the test.
    if (!list.contains(vendorID, productID))
        list.insert(vendorID, productID);
}
