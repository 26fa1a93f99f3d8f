# What each image must print under the emulator (texts in the order they appear).
mps2_image_test(boot STATUS 0 EXPECT
    "[MPU] "
    "Initialization successful"
    "Firmware version:"
    "Boot mode 0"
    "Starting 1 services"
    "service running at priority 16"
    "Running 0 startup hooks"
    "Startup complete"
    "slept 200 ticks")
