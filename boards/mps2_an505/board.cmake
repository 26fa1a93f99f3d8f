# The emulated Cortex-M33 board (qemu-system-arm -M mps2-an505). Of the product's hardware layer it
# keeps the modules that touch only the processor core: heap region, MPU, SysTick hook.
set(VELA_BOARD_HAL_MODULES memory mpu os)
