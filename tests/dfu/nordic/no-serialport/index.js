'use strict';

// The bundle of pc-nrf-dfu-js requires serialport when it loads, for DfuTransportUsbSerial
// only. The tests give DfuTransportSerial a port of their own (flash.js), so any use of this
// one is a mistake worth a loud failure.
class SerialPort {
    constructor() {
        throw new Error('serialport is not installed here: give DfuTransportSerial a port');
    }

    static list() {
        return Promise.reject(new Error('serialport is not installed here'));
    }
}

module.exports = SerialPort;
