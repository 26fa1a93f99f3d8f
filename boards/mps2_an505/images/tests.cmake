# What each image must print under the emulator (texts in the order they appear).
mps2_image_test(boot STATUS 0 EXPECT
    "[MPU] "
    "Initialization successful"
    "Firmware version:"
    "Boot mode 0"
    "Starting 1 services"
    "untouched stack below 848 B, shrunk"
    "service running at priority 16"
    "Running 0 startup hooks"
    "Startup complete"
    "slept 200 ticks")
# Reboot after the report: -no-reboot turns it into the emulator's exit with status 0.
mps2_image_test(crash STATUS 0 EXPECT
    "Starting 1 services"
    "[CRASH][QemuCrash] QEMU crash test"
    "r0 : c0de0000" "r1 : c0de1111" "r2 : c0de2222" "r3 : c0de3333"
    "r4 : c0de4444" "r5 : c0de5555" "r6 : c0de6666" "r7 : c0de7777"
    "r8 : c0de8888" "r9 : c0de9999" "r10 : c0deaaaa" "r11 : c0debbbb"
    "lr : 100"
    "stack watermark: "
    "heap total: "
    "Rebooting system.")
mps2_image_test(overflow STATUS 0 EXPECT
    "diving"
    "Mem fault:"
    "MPU fault, possibly stack overflow"
    "[CRASH][ISR MemMgmt] MemManage"
    "Rebooting system.")
mps2_image_test(queue STATUS 0 EXPECT
    "received 300 messages, 0 out of order, sum 45150"
    "producer preempted on a full queue ")
mps2_image_test(mutex STATUS 0 EXPECT
    "holder at priority 17 while high waits"
    "high acquired"
    "medium done"
    "holder back at priority 14")
mps2_image_test(fpu STATUS 0 EXPECT
    "integer: "
    " turns, 0 wrong sums"
    "fpu A: 20 rounds, 0 corrupted, 0 not preempted"
    "fpu B: 20 rounds, 0 corrupted, 0 not preempted")
mps2_image_test(isr_priority STATUS 0 EXPECT
    "priority 5: given"
    "[CRASH][ISR 16] FreeRTOS Assert"
    "Rebooting system.")
# Instruction counts of the workloads on the emulated M33 (the lines are the figures).
mps2_image_test(workloads ICOUNT STATUS 0 EXPECT
    "checksum 4096 B: " "ok"
    "memcpy 4096 B: " "ok"
    "snprintf x100: " "ok"
    "heap churn 100 alloc + 100 free: " "ok"
    "memset 4096 B: " "ok"
    "strlen 4095 B: " "ok"
    "strcmp 4095 B: " "ok"
    "1000 turns with a 64-bit division: " "ok"
    "1000 loop turns: " "ok"
    "context switch 1000 round trips: " "ok"
    "crc32 table 4096 B: " "ok"
    "inflate 1070 B to 4096 B: " "ok")
