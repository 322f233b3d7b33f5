// usbstep: the sensor steps of an update, one per call, for a bare scripted update.
//
//   usbstep kick    send the DFU command (0x12) to the sensor in application mode
//   usbstep app     exit 0 when the sensor is on USB in application mode
//   usbstep ports   print the device path of every DFU bootloader serial port
//
// Exit 0 on success, 1 when the step failed (the reason on stderr).

#include <libusb.h>

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { VENDOR = 0x1915, APP_PRODUCT = 0x5203, DFU_PRODUCT = 0x521f };

static libusb_device_handle *openApp(libusb_context *ctx)
{
    libusb_device **list = NULL;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    libusb_device_handle *handle = NULL;
    for (ssize_t i = 0; i < n && !handle; ++i) {
        struct libusb_device_descriptor desc;
        if (libusb_get_device_descriptor(list[i], &desc) != 0)
            continue;
        if (desc.idVendor != VENDOR || desc.idProduct != APP_PRODUCT)
            continue;
        const int rc = libusb_open(list[i], &handle);
        if (rc != 0) {
            fprintf(stderr, "usbstep: open: %s\n", libusb_error_name(rc));
            handle = NULL;
            break;
        }
    }
    if (n > 0)
        libusb_free_device_list(list, 1);
    return handle;
}

static int appPresent(libusb_context *ctx)
{
    libusb_device **list = NULL;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    int found = 0;
    for (ssize_t i = 0; i < n; ++i) {
        struct libusb_device_descriptor desc;
        if (libusb_get_device_descriptor(list[i], &desc) == 0 && desc.idVendor == VENDOR &&
            desc.idProduct == APP_PRODUCT)
            found = 1;
    }
    if (n > 0)
        libusb_free_device_list(list, 1);
    return found;
}

static int kick(libusb_context *ctx)
{
    libusb_device_handle *handle = openApp(ctx);
    if (!handle) {
        fprintf(stderr, "usbstep: no sensor in application mode\n");
        return 1;
    }
    int rc = libusb_claim_interface(handle, 0);
    if (rc == 0) {
        unsigned char command = 0x12;
        int transferred = 0;
        rc = libusb_bulk_transfer(handle, 0x01, &command, 1, &transferred, 500);
    }
    if (rc != 0)
        fprintf(stderr, "usbstep: DFU command: %s\n", libusb_error_name(rc));
    libusb_close(handle);
    return rc == 0 ? 0 : 1;
}

static unsigned readHex(const char *path)
{
    FILE *f = fopen(path, "r");
    unsigned value = 0;
    if (!f)
        return 0;
    if (fscanf(f, "%x", &value) != 1)
        value = 0;
    fclose(f);
    return value;
}

// A tty's USB identity lies on the USB device above its interface.
static int isDfuPort(const char *name)
{
    static const char *const ups[] = {"../../..", "device/.."};
    for (size_t i = 0; i < sizeof ups / sizeof *ups; ++i) {
        char path[512];
        snprintf(path, sizeof path, "/sys/class/tty/%s/%s/idVendor", name, ups[i]);
        const unsigned vendor = readHex(path);
        snprintf(path, sizeof path, "/sys/class/tty/%s/%s/idProduct", name, ups[i]);
        const unsigned product = readHex(path);
        if (vendor || product)
            return vendor == VENDOR && product == DFU_PRODUCT;
    }
    return 0;
}

static int ports(void)
{
    DIR *dir = opendir("/sys/class/tty");
    if (!dir)
        return 0;
    struct dirent *entry;
    while ((entry = readdir(dir)) != NULL) {
        if (strncmp(entry->d_name, "ttyACM", 6) == 0 && isDfuPort(entry->d_name))
            printf("/dev/%s\n", entry->d_name);
    }
    closedir(dir);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: usbstep kick|app|ports\n");
        return 2;
    }
    if (strcmp(argv[1], "ports") == 0)
        return ports();
    libusb_context *ctx = NULL;
    const int rc = libusb_init(&ctx);
    if (rc != 0) {
        fprintf(stderr, "usbstep: libusb_init: %s\n", libusb_error_name(rc));
        return 1;
    }
    int status = 2;
    if (strcmp(argv[1], "kick") == 0)
        status = kick(ctx);
    else if (strcmp(argv[1], "app") == 0)
        status = appPresent(ctx) ? 0 : 1;
    else
        fprintf(stderr, "usage: usbstep kick|app|ports\n");
    libusb_exit(ctx);
    return status;
}
