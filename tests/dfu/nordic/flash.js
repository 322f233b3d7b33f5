#!/usr/bin/env node
'use strict';

// Flashes a DFU package with Nordic's own host (pc-nrf-dfu-js) through a serial port that is
// a plain device path (a pty in the tests), so that the emulated bootloader is judged by a
// host we did not write.
//
//   flash.js --zip PACKAGE --port PATH [--port PATH ...] [--prn N] [--wait-ms MS]
//
// Nordic's serial transport never reopens its port, and an image that resets the chip takes
// the port away. So each image gets its own DfuOperation over its own port: the n-th --port
// for the n-th image (the last one for any further image). Before each image the driver waits
// up to --wait-ms for that port to appear. One line on stdout says how it went; the exit code
// is 0 on success, 1 when Nordic's host failed, 2 on a usage or setup error.

const { EventEmitter } = require('events');
const fs = require('fs');
const tty = require('tty');
const { DfuUpdates, DfuTransportSerial, DfuOperation } = require('pc-nrf-dfu-js');

function usage(message) {
    process.stderr.write(`flash.js: ${message}\n`);
    process.stderr.write('usage: flash.js --zip PACKAGE --port PATH [--port PATH ...] '
        + '[--prn N] [--wait-ms MS]\n');
    process.exit(2);
}

function parseArgs(argv) {
    const args = { zip: '', ports: [], prn: 0, waitMs: 10000 };
    for (let i = 0; i < argv.length; i += 1) {
        const value = argv[i + 1];
        if (value === undefined) {
            usage(`${argv[i]} needs a value`);
        }
        switch (argv[i]) {
            case '--zip': args.zip = value; break;
            case '--port': args.ports.push(value); break;
            case '--prn': args.prn = Number(value); break;
            case '--wait-ms': args.waitMs = Number(value); break;
            default: usage(`unknown argument ${argv[i]}`);
        }
        i += 1;
    }
    if (!args.zip || args.ports.length === 0) {
        usage('--zip and at least one --port are needed');
    }
    if (!Number.isInteger(args.prn) || args.prn < 0 || args.prn > 0xFFFF) {
        usage('--prn must be 0..65535');
    }
    if (!Number.isInteger(args.waitMs) || args.waitMs < 0) {
        usage('--wait-ms must be a whole number of milliseconds');
    }
    return args;
}

// What DfuTransportSerial uses of a serialport 8 object, over a device path: isOpen,
// open(cb), close(cb), write(buf) (true: written, so 'drained' is never awaited) and 'data'.
class DevicePort extends EventEmitter {
    constructor(path) {
        super();
        this.path = path;
        this.isOpen = false;
        this.writeFd = -1;
        this.reader = null;
    }

    open(callback) {
        try {
            const flags = fs.constants.O_RDWR | fs.constants.O_NOCTTY;
            // Writes block on their own descriptor; reads go through libuv's tty handle on
            // another one, which it makes non-blocking.
            this.writeFd = fs.openSync(this.path, flags);
            this.reader = new tty.ReadStream(fs.openSync(this.path, flags));
        } catch (err) {
            this.closeDescriptors();
            callback(err);
            return;
        }
        this.reader.on('data', data => this.emit('data', data));
        // The device goes away when the chip resets after an image: reads then fail with EIO.
        this.reader.on('error', err => {
            this.lastError = err;
        });
        this.isOpen = true;
        callback(null);
    }

    write(buffer) {
        let done = 0;
        while (done < buffer.length) {
            done += fs.writeSync(this.writeFd, buffer, done, buffer.length - done);
        }
        return true;
    }

    close(callback) {
        this.closeDescriptors();
        if (callback) {
            callback(null);
        }
    }

    closeDescriptors() {
        this.isOpen = false;
        if (this.reader) {
            this.reader.destroy();
            this.reader = null;
        }
        if (this.writeFd >= 0) {
            try {
                fs.closeSync(this.writeFd);
            } catch (err) {
                // already gone with the device
            }
            this.writeFd = -1;
        }
    }
}

function sleep(ms) {
    return new Promise(res => { setTimeout(res, ms); });
}

async function waitFor(condition, ms) {
    const deadline = Date.now() + ms;
    for (;;) {
        if (condition()) {
            return true;
        }
        if (Date.now() >= deadline) {
            return false;
        }
        await sleep(20); // eslint-disable-line no-await-in-loop
    }
}

async function main() {
    const args = parseArgs(process.argv.slice(2));
    let updates;
    try {
        updates = (await DfuUpdates.fromZipFilePath(args.zip)).updates;
    } catch (err) {
        process.stdout.write(`nordic-dfu: FAILED reading ${args.zip}: ${err.message}\n`);
        return 2;
    }
    if (updates.length === 0) {
        process.stdout.write(`nordic-dfu: FAILED: ${args.zip} names no image\n`);
        return 2;
    }

    const sizes = [];
    for (let i = 0; i < updates.length; i += 1) {
        const path = args.ports[Math.min(i, args.ports.length - 1)];
        const previous = i > 0 ? args.ports[Math.min(i - 1, args.ports.length - 1)] : '';
        // The same name again: the old port must go away first, or this would be the old one.
        if (path === previous && !await waitFor(() => !fs.existsSync(path), args.waitMs)) {
            process.stdout.write(`nordic-dfu: FAILED before image ${i + 1} of ${updates.length}: `
                + `${path} did not go away within ${args.waitMs} ms\n`);
            return 1;
        }
        if (!await waitFor(() => fs.existsSync(path), args.waitMs)) {
            process.stdout.write(`nordic-dfu: FAILED before image ${i + 1} of ${updates.length}: `
                + `${path} did not appear within ${args.waitMs} ms\n`);
            return 1;
        }
        const port = new DevicePort(path);
        const transport = new DfuTransportSerial(port, args.prn);
        const operation = new DfuOperation(new DfuUpdates([updates[i]]), transport);
        try {
            await operation.start(); // eslint-disable-line no-await-in-loop
        } catch (err) {
            port.close();
            const text = err && err.message ? err.message : String(err);
            process.stdout.write(`nordic-dfu: FAILED at image ${i + 1} of ${updates.length} `
                + `on ${path}: ${text}\n`);
            return 1;
        }
        port.close();
        sizes.push(updates[i].firmwareImage.length);
    }
    process.stdout.write(`nordic-dfu: OK, ${updates.length} image(s) flashed `
        + `(${sizes.join(' + ')} bytes)\n`);
    return 0;
}

main().then(code => process.exit(code), (err) => {
    process.stdout.write(`nordic-dfu: FAILED: ${err && err.stack ? err.stack : err}\n`);
    process.exit(1);
});
