#pragma once

#include "emulatedsensor.h"

#include <QStringList>

// What crossed usbfs, one line per transfer, so that a mismatch reads like a bus trace:
//   "01< 13"            OUT on 0x01, bytes sent
//   "81> 8: 0102034b6f" IN on 0x81, length asked, bytes delivered
//   "81> 8: timeout"    never answered, discarded by libusb after its timeout
//   "01< 12: stall", "81> 8: no device"
QStringList urbTrace(const QVector<EmulatedSensor::Urb> &urbs);
QString urbLine(const EmulatedSensor::Urb &urb);
