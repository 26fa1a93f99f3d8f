#!/usr/bin/env python3
# Run by hand, never by the build: writes register_table.cpp and not_in_reference.cpp from the
# register reference (stm32u5-registers.md) for the names our headers define. The expected
# values come only from the reference; the headers give names, never values. Run it again when
# the reference changes or a header gains names, then clang-format the output and check in.
#   generate_register_table.py REFERENCE.md platform/stm32u5/include tests/encoding
import re, sys, glob, os

if len(sys.argv) != 4:
    raise SystemExit('usage: generate_register_table.py REFERENCE.md HEADER_DIR OUT_DIR')
REF, HDR, OUT = sys.argv[1:4]
text = open(REF).read()

hdr_text = ''
for f in sorted(glob.glob(HDR + '/stm32u5/*.h')):
    hdr_text += open(f).read()
pos_names = set(re.findall(r'#define\s+([A-Za-z0-9_]+)_Pos\b', hdr_text))
msk_names = set(re.findall(r'#define\s+([A-Za-z0-9_]+)_Msk\b', hdr_text))
defines = set(re.findall(r'#define\s+([A-Za-z0-9_]+)\b', hdr_text))
# struct members per type
structs = {}
for body, name in re.findall(r'typedef struct \{(.*?)\}\s*([A-Za-z0-9_]+);', hdr_text, re.S):
    mem = re.findall(r'(?:VelaReg32|VelaReg16|VelaReg8|uint32_t)\s+([A-Za-z0-9_]+)(?:\[\d+\])?;', body)
    structs[name] = [m for m in mem if not m.startswith('RESERVED')]
irq_names = set(re.findall(r'\b([A-Za-z0-9_]+_IRQn)\s*=', hdr_text))

absolute = {}
fields = {}   # macro stem -> (pos, width, source line)
offsets = {}  # (type, member) -> offset
def add_field(stem, pos, width, src):
    if stem in pos_names:
        if stem in fields and fields[stem][:2] != (pos, width):
            print('conflict', stem, fields[stem], (pos, width), file=sys.stderr)
        fields.setdefault(stem, (pos, width, src))
        return True
    return False

FIELD_RE = re.compile(r'([A-Za-z][A-Za-z0-9_/]*)=(\d+)(?:\((\d+)\))?')

section = None
sec_prefix = None
lines = text.split('\n')
prefix_of = {
    'FLASH': 'FLASH', 'RCC': 'RCC', 'PWR': 'PWR', 'GPIO': 'GPIO', 'EXTI': 'EXTI', 'RTC': '',
    'USART': 'USART', 'I2C1': 'I2C', 'SPI1': 'SPI', 'GPDMA1': 'DMA', 'SAI1': 'SAI', 'RNG': 'RNG',
    'USB': 'USB_OTG', 'DBGMCU': '', 'Cortex-M33': '', 'SDMMC1': 'SDMMC', 'OCTOSPI1': 'OCTOSPI',
    'TIM5': 'TIM',
}
type_of = {
    'FLASH': 'FLASH_TypeDef', 'RCC': 'RCC_TypeDef', 'PWR': 'PWR_TypeDef', 'GPIO': 'GPIO_TypeDef',
    'EXTI': 'EXTI_TypeDef', 'USART': 'USART_TypeDef', 'I2C1': 'I2C_TypeDef', 'SPI1': 'SPI_TypeDef',
    'GPDMA1': 'DMA_Channel_TypeDef', 'RNG': 'RNG_TypeDef', 'SDMMC1': 'SDMMC_TypeDef',
    'OCTOSPI1': 'OCTOSPI_TypeDef', 'TIM5': 'TIM_TypeDef',
}
sai_reg = {'GCR': 'GCR', 'ACR1': 'xCR1', 'ACR2': 'xCR2', 'AFRCR': 'xFRCR', 'ASLOTR': 'xSLOTR',
           'AIM': 'xIMR', 'ASR': 'xSR', 'ACLRFR': 'xCLRFR', 'ADR': 'xDR', 'PDMCR': 'PDMCR',
           'PDMDLY': 'PDMDLY'}

def clean_reg(cell):
    cell = re.sub(r'\(.*?\)', '', cell)
    cell = re.sub(r',\s*(bits|upper).*$', '', cell)
    cell = cell.strip()
    return cell

def parse_fields(stems_for, txt, src):
    """stems_for(sub) -> list of register stems; txt may hold 'REG: ...' segments."""
    n = 0
    txt = re.sub(r'\s*\([^()]*\s[^()]*\)\s*', ' ', txt)
    txt = txt.replace(' =', '=')
    # split into segments on '. ' and ';' keeping sub-register prefixes like 'CR:' or 'MMFSR (...)'
    for seg in re.split(r'(?<=\))\.\s|\.\s(?=[A-Z])|;\s', txt):
        m = re.match(r'\s*([A-Za-z0-9_]+)(?:\s*\([^)]*\))?:\s*(.*)', seg)
        sub = None
        if m and '=' not in m.group(1):
            sub, seg = m.group(1), m.group(2)
        for name, pos, w in FIELD_RE.findall(seg):
            names = [name] + ([name.replace('/', '_')] if '/' in name else [])
            pos = int(pos); w = int(w) if w else 1
            for reg in stems_for(sub):
                for nm in names:
                    if add_field(reg + '_' + nm, pos, w, src):
                        n += 1
    return n

for i, line in enumerate(lines):
    if line.startswith('### '):
        section = line[4:]
        key = section.split()[0]
        sec_prefix = key
        continue
    if not line.startswith('|') or section is None:
        continue
    cells = [c.strip() for c in line.strip().strip('|').split('|')]
    if cells[0] in ('Register', 'Block / register', 'Peripheral', '---') or set(cells[0]) <= set('-'):
        continue
    src = 'line %d' % (i + 1)
    key = sec_prefix
    if key == 'RCC:' and section.startswith('RCC: control'):
        regs = [clean_reg(r) for r in cells[0].split('/')]
        parse_fields(lambda sub: ['RCC_' + (sub or r) for r in regs], cells[1], src)
    elif key == 'RCC:' and section.startswith('RCC: enable'):
        per, enr, bit = cells[0], cells[1], cells[2]
        if bit in ('—', ''):
            continue
        pers = [p.strip() for p in per.split('/')]
        bits = [b.strip() for b in bit.split('/')]
        hdrname = re.search(r'header name (\w+)', per)
        if hdrname:
            pers = [hdrname.group(1)]
        pers = [re.sub(r'\s*\(.*', '', p) for p in pers]
        if pers[0] == 'GPIOA..GPIOJ':
            pers = ['GPIO' + c for c in 'ABCDEFGHIJ']
            bits = [str(k) for k in range(10)]
        rst = enr.replace('ENR', 'RSTR')
        has_rst = cells[3].startswith('yes') or cells[3].startswith('AHB') or cells[3].startswith('APB')
        for p, b in zip(pers, bits):
            add_field('RCC_%s_%sEN' % (enr, p), int(b), 1, src)
            if has_rst:
                add_field('RCC_%s_%sRST' % (rst, p), int(b), 1, src)
    elif key == 'RCC' and 'offsets' in section:
        for k in range(0, len(cells) - 1, 2):
            names = [clean_reg(x) for x in re.split(r'\s*/\s*', cells[k]) if x.strip()]
            offs = re.findall(r'0x[0-9A-Fa-f]+', cells[k + 1])
            if len(names) == 1 and len(offs) == 3 and names[0].startswith('ICSCR'):
                names = ['ICSCR1', 'ICSCR2', 'ICSCR3']
            if len(names) == 2 and '/' in names[0]:
                pass
            exp = []
            for nm in names:
                parts = nm.split('/')
                if len(parts) > 1:
                    base = re.match(r'([A-Z0-9]+?)(\d)$', parts[0])
                    exp += [parts[0]] + [base.group(1) + p for p in parts[1:]]
                else:
                    exp.append(nm)
            for nm, off in zip(exp, offs):
                offsets[('RCC_TypeDef', nm)] = (int(off, 16), src)
    elif key == 'UCPD1':
        regs = [clean_reg(x) for x in cells[0].split('/')]
        for r, o in zip(regs, re.findall(r'0x[0-9A-F]+', cells[1])):
            offsets[('UCPD_TypeDef', r)] = (int(o, 16), src)
        parse_fields(lambda sub: ['UCPD_' + r for r in regs], cells[2], src)
    elif key in ('FLASH', 'PWR', 'GPIO', 'EXTI', 'USART/UART/LPUART', 'I2C1', 'SPI1', 'GPDMA1', 'RNG',
                 'RTC', 'SAI1', 'USB', 'DBGMCU', 'Cortex-M33', 'SDMMC1', 'OCTOSPI1', 'TIM5', 'UCPD1',
                 'Backup', 'FLASH_OPTR', 'HSPI1', 'USART'):
        k = {'USART/UART/LPUART': 'USART'}.get(key, key)
        if k in ('UCPD1', 'Backup', 'FLASH_OPTR', 'HSPI1'):
            continue
        reg_cell = cells[0]
        off_cell = cells[1] if len(cells) > 1 else ''
        fld_cell = cells[2] if len(cells) > 2 else ''
        if k == 'RTC':
            regs = [r.strip() for r in re.sub(r'\(.*?\)', '', reg_cell).split('/')]
            regs = [r for r in regs if r]
            if 'other offsets' in reg_cell:
                blk = 'RTC' if reg_cell.startswith('RTC') else 'TAMP'
                for nm, off in re.findall(r'([A-Z0-9]+) (0x[0-9A-F]+)', fld_cell):
                    offsets[(blk + '_TypeDef', nm)] = (int(off, 16), src)
                continue
            if reg_cell.startswith('TAMP_BKPxR'):
                offsets[('TAMP_TypeDef', 'BKP0R')] = (0x100, src)
                offsets[('TAMP_TypeDef', 'BKP31R')] = (0x100 + 4 * 31, src)
                continue
            for r in regs:
                blk, nm = r.split('_', 1)
                m = re.match(r'0x[0-9A-F]+', off_cell)
                if m:
                    offsets[(blk + '_TypeDef', nm)] = (int(m.group(0), 16), src)
            parse_fields(lambda sub: regs, fld_cell, src)
            continue
        if k == 'Cortex-M33':
            # absolute addresses; fields by block_register
            regs = [r.strip() for r in reg_cell.split('/')]
            blk = regs[0].split()[0].split('_')[0] if '_' in regs[0] else regs[0].split()[0]
            names = []
            for r in regs:
                r = r.strip()
                if ' ' in r:
                    blk, r = r.split(' ', 1)
                    r = r.strip()
                if '_' in r and r.split('_')[0] in ('SCB', 'NVIC', 'DWT', 'DCB', 'MPU', 'FPU'):
                    blk, r = r.split('_', 1)
                names.append((blk, r))
            addrs = re.findall(r'0x[0-9A-F]{8}', off_cell)
            for (b, r), a in zip(names, addrs):
                absolute[(b, r)] = (int(a, 16), src)
            def stems(sub, names=names):
                out = []
                for b, r in names:
                    bb = {'SysTick': 'SysTick'}.get(b, b)
                    if sub and sub not in ('MMFSR', 'BFSR', 'UFSR'):
                        out.append(bb + '_' + sub)
                    else:
                        out.append(bb + '_' + r)
                    if bb == 'DCB':
                        out.append('CoreDebug_' + (sub or r))
                return out
            parse_fields(stems, fld_cell, src)
            continue
        if k == 'DBGMCU':
            if reg_cell.startswith('DBGMCU freeze'):
                for sub, body in re.findall(r'(\w+FZR\d?): ([^.]*)', fld_cell):
                    for name, pos, w in FIELD_RE.findall(body):
                        nm = name if name.endswith('_STOP') else name + '_STOP'
                        add_field('DBGMCU_%s_DBG_%s' % (sub, nm), int(pos), 1, src)
                continue
            if reg_cell.startswith('DBGMCU_'):
                r = reg_cell.split('_', 1)[1]
                m = re.match(r'0x[0-9A-F]+', off_cell)
                if m:
                    offsets[('DBGMCU_TypeDef', r)] = (int(m.group(0), 16), src)
                parse_fields(lambda sub: ['DBGMCU_' + r], fld_cell, src)
                continue
            # CRC / ICACHE rows: offsets in cell 1, fields in cell 2
            blk = reg_cell
            if blk == 'ICACHE':
                for nm, off in re.findall(r'([A-Z]+) (0x[0-9A-F]+)', off_cell):
                    offsets[('ICACHE_TypeDef', nm)] = (int(off, 16), src)
                parse_fields(lambda sub: ['ICACHE_' + (sub or '')], fld_cell, src)
            continue
        if k == 'USB':
            if reg_cell.startswith('SYSCFG'):
                if reg_cell == 'SYSCFG other offsets':
                    for nm, off in re.findall(r'([A-Z0-9]+) (0x[0-9A-F]+)', fld_cell):
                        offsets[('SYSCFG_TypeDef', nm)] = (int(off, 16), src)
                    continue
                r = reg_cell.split('_', 1)[1]
                m = re.search(r'0x[0-9A-F]+', off_cell)
                if m:
                    offsets[('SYSCFG_TypeDef', r)] = (int(m.group(0), 16), src)
                parse_fields(lambda sub: ['SYSCFG_' + r], fld_cell, src)
                continue
            r = clean_reg(reg_cell)
            if r in ('Other global offsets', 'Device map'):
                tgt = 'USB_OTG_GlobalTypeDef' if r.startswith('Other') else 'USB_OTG_DeviceTypeDef'
                for nm, off in re.findall(r'([A-Z0-9]+) (0x[0-9A-F]+)', fld_cell):
                    off = int(off, 16)
                    if tgt == 'USB_OTG_DeviceTypeDef':
                        off -= 0x800
                    offsets[(tgt, nm)] = (off, src)
                continue
            m = re.match(r'0x[0-9A-F]+', off_cell)
            if m:
                off = int(m.group(0), 16)
                if off >= 0x800:
                    offsets[('USB_OTG_DeviceTypeDef', r)] = (off - 0x800, src)
                else:
                    offsets[('USB_OTG_GlobalTypeDef', r)] = (off, src)
            parse_fields(lambda sub: ['USB_OTG_' + r], fld_cell, src)
            continue
        if k == 'SAI1':
            regs = [clean_reg(x) for x in reg_cell.split('/')]
            offs = re.findall(r'0x[0-9A-F]+', off_cell)
            for r, o in zip(regs, offs):
                if r in ('GCR', 'PDMCR', 'PDMDLY'):
                    offsets[('SAI_TypeDef', r)] = (int(o, 16), src)
                elif r in sai_reg:
                    offsets[('SAI_Block_TypeDef', sai_reg[r][1:])] = (int(o, 16) - 0x04, src)
            parse_fields(lambda sub: ['SAI_' + sai_reg.get(r, r) for r in regs], fld_cell, src)
            continue
        pre = prefix_of[k]
        typ = type_of[k]
        if reg_cell.startswith('Other offsets'):
            for nm, off in re.findall(r'([A-Z0-9]+) (0x[0-9A-F]+)', fld_cell):
                offsets[(typ, nm)] = (int(off, 16), src)
            continue
        if reg_cell.startswith('Common:'):
            regs = [clean_reg(x) for x in reg_cell[len('Common:'):].split('/')]
            offs = re.findall(r'0x[0-9A-F]+', off_cell)
            for r, o in zip(regs, offs):
                offsets[('DMA_TypeDef', r)] = (int(o, 16), src)
            continue
        if k == 'PWR' and reg_cell.startswith('PUCRx'):
            for c in 'ABCDEFGHIJ':
                n = ord(c) - ord('A')
                offsets[(typ, 'PUCR' + c)] = (0x50 + 8 * n, src)
                offsets[(typ, 'PDCR' + c)] = (0x54 + 8 * n, src)
            continue
        regs = [clean_reg(x) for x in reg_cell.split('/')]
        regs = [r for r in regs if r]
        if len(regs) == 1 and re.match(r'\w+1\.\.4$', regs[0]):
            base = regs[0][:-4]
            regs = [base + str(n) for n in range(1, 5)]
        offs = re.findall(r'0x[0-9A-F]+', re.sub(r'\(.*?\)', '', off_cell))
        if k == 'GPIO':
            rn = {'AFRL': 'AFR', 'AFRH': None}
        for r, o in zip(regs, offs):
            if k == 'GPIO' and r in ('AFRL', 'AFRH'):
                continue
            offsets[(typ, r)] = (int(o, 16), src)
        if k == 'GPIO':
            if reg_cell.startswith('AFRL'):
                offsets[(typ, 'AFR')] = (0x20, src)
            layout = fld_cell
            r = regs[0]
            per = {'MODER': ('MODE', 2), 'OSPEEDR': ('OSPEED', 2), 'PUPDR': ('PUPD', 2),
                   'OTYPER': ('OT', 1), 'IDR': ('ID', 1), 'ODR': ('OD', 1), 'LCKR': ('LCK', 1),
                   'BRR': ('BR', 1)}
            if r in per:
                nm, w = per[r]
                for n in range(16):
                    add_field('GPIO_%s_%s%d' % (r, nm, n), w * n, w, src)
                if r == 'LCKR':
                    add_field('GPIO_LCKR_LCKK', 16, 1, src)
            if r == 'IDR / ODR' or regs[:2] == ['IDR', 'ODR']:
                for n in range(16):
                    add_field('GPIO_IDR_ID%d' % n, n, 1, src)
                    add_field('GPIO_ODR_OD%d' % n, n, 1, src)
            if r == 'BSRR':
                for n in range(16):
                    add_field('GPIO_BSRR_BS%d' % n, n, 1, src)
                    add_field('GPIO_BSRR_BR%d' % n, 16 + n, 1, src)
            if r == 'AFRL':
                for n in range(8):
                    add_field('GPIO_AFRL_AFSEL%d' % n, 4 * n, 4, src)
            if r == 'AFRH':
                for n in range(8, 16):
                    add_field('GPIO_AFRH_AFSEL%d' % n, 4 * (n - 8), 4, src)
            if regs[0] == 'BRR':
                for n in range(16):
                    add_field('GPIO_BRR_BR%d' % n, n, 1, src)
            continue
        if k == 'EXTI':
            if 'bit = line' in fld_cell:
                let = {'RTSR1': 'RT', 'FTSR1': 'FT', 'SWIER1': 'SWI', 'RPR1': 'RPIF', 'FPR1': 'FPIF',
                       'IMR1': 'IM', 'EMR1': 'EM'}
                for r in regs:
                    if r in let:
                        for n in range(32):
                            add_field('EXTI_%s_%s%d' % (r, let[r], n), n, 1, src)
            if regs[0] == 'EXTICR1':
                for kk in range(4):
                    for m in range(4 * kk, 4 * kk + 4):
                        add_field('EXTI_EXTICR%d_EXTI%d' % (kk + 1, m), 8 * (m % 4), 8, src)
            parse_fields(lambda sub: [pre + '_' + r for r in regs], fld_cell, src)
            continue
        if k == 'USART' and regs[0] == 'PRESC code → clock divider':
            continue
        if k == 'TIM5' and regs[0] == 'CCR1..CCR4':
            for n, o in enumerate(re.findall(r'0x[0-9A-F]+', off_cell)):
                offsets[(typ, 'CCR%d' % (n + 1))] = (int(o, 16), src)
            continue
        if k == 'TIM5' and regs[0] == 'CCER':
            for x in range(1, 5):
                for j, nm in enumerate(('E', 'P', 'NE', 'NP')):
                    add_field('TIM_CCER_CC%d%s' % (x, nm), 4 * (x - 1) + j, 1, src)
            continue
        if k == 'TIM5' and regs[0].startswith('CCR5'):
            names = [clean_reg(x) for x in reg_cell.split('/')]
            for nm, o in zip(names, re.findall(r'0x[0-9A-F]+', off_cell)):
                offsets[(typ, nm)] = (int(o, 16), src)
            continue
        if k == 'TIM5':
            # channel ranges: CC1IE..CC4IE=1..4
            for a, b, lo, hi in re.findall(r'([A-Z]+)1([A-Z]*)\.\.[A-Z]+4[A-Z]*=(\d+)\.\.(\d+)', fld_cell):
                for n in range(4):
                    add_field('TIM_%s_%s%d%s' % (regs[0], a, n + 1, b), int(lo) + n, 1, src)
        if k == 'TIM5' and regs[0] == 'CCMR2':
            offsets[(typ, 'CCMR2')] = (0x1C, src)
            for stem in [f for f in list(fields) if f.startswith('TIM_CCMR1_')]:
                nm = stem[len('TIM_CCMR1_'):]
                m = re.match(r'(CC|OC)([12])(.*)', nm)
                if m:
                    add_field('TIM_CCMR2_%s%d%s' % (m.group(1), int(m.group(2)) + 2, m.group(3)),
                              fields[stem][0], fields[stem][1], src)
            continue
        parse_fields(lambda sub: [pre + '_' + (sub if sub and sub not in ('USART', 'LPUART') else r) for r in regs], fld_cell, src)


# ---- facts the reference states in words, turned into rows by hand (line cited) ----
def line_of(snippet):
    for i, l in enumerate(lines):
        if snippet in l:
            return 'line %d' % (i + 1)
    raise SystemExit('not found: ' + snippet)
src = line_of('| TAMP_BKPxR |')
for x in range(32):
    offsets[('TAMP_TypeDef', 'BKP%dR' % x)] = (0x100 + 4 * x, src)
src = line_of('WUSR: WUF1..8=0..7')
for n in range(1, 9):
    add_field('PWR_WUSR_WUF%d' % n, n - 1, 1, src)
src = line_of('| CICR | same positions')
for stem in list(fields):
    if stem.startswith('RCC_CIFR_') and stem.endswith('F'):
        add_field('RCC_CICR_' + stem[len('RCC_CIFR_'):-1] + 'C', fields[stem][0], 1, src)
src = line_of('MMFSR (byte at 0xE000ED28)')
add_field('SCB_CFSR_MEMFAULTSR', 0, 8, src)
add_field('SCB_CFSR_BUSFAULTSR', 8, 8, src)
add_field('SCB_CFSR_USGFAULTSR', 16, 16, src)
src = line_of('LOAD and VAL are 24-bit')
add_field('SysTick_LOAD_RELOAD', 0, 24, src)
add_field('SysTick_VAL_CURRENT', 0, 24, src)
src = line_of('DBGKEY 0xA05F in bits [31:16]')
add_field('DCB_DHCSR_DBGKEY', 16, 16, src)
add_field('CoreDebug_DHCSR_DBGKEY', 16, 16, src)
src = line_of('VECTKEY=16(16): write 0x05FA, reads back 0xFA05')
add_field('SCB_AIRCR_VECTKEYSTAT', 16, 16, src)
src = line_of('| SCB_AIRCR |')
add_field('SCB_AIRCR_ENDIANESS', 15, 1, src)  # the reference spells it ENDIANNESS
src = line_of('| MPU_RBAR_A1..A3')
for n in range(1, 4):
    absolute[('MPU', 'RBAR_A%d' % n)] = (0xE000EDA4 + 8 * (n - 1), src)
    absolute[('MPU', 'RLAR_A%d' % n)] = (0xE000EDA8 + 8 * (n - 1), src)
src = line_of('| SCB_SHPR1 |')
absolute[('SCB', 'SHPR')] = (0xE000ED18, src)
src = line_of('| DBGMCU freeze registers |')
for nm, off in re.findall(r'([A-Z0-9]+FZR\d?) (0x[0-9A-F]+)', lines[int(src.split()[1]) - 1]):
    offsets[('DBGMCU_TypeDef', nm)] = (int(off, 16), src)
src = line_of('| EXTICR1..4 |')
offsets[('EXTI_TypeDef', 'EXTICR')] = (0x60, src)
src = line_of('CRR0..3 0x20..0x2C')
offsets[('ICACHE_TypeDef', 'CRR')] = (0x20, src)
src = line_of('| ICSCR1/2/3 |')
offsets[('RCC_TypeDef', 'ICSCR2')] = (0x0C, src)
offsets[('RCC_TypeDef', 'ICSCR3')] = (0x10, src)
src = line_of('| PLL2DIVR/FRACR |')
offsets[('RCC_TypeDef', 'PLL2FRACR')] = (0x40, src)
offsets[('RCC_TypeDef', 'PLL3FRACR')] = (0x48, src)
src = line_of('DIEPTXF0/HNPTXFSIZ 0x028')
offsets[('USB_OTG_GlobalTypeDef', 'DIEPTXF0_HNPTXFSIZ')] = (0x028, src)

# ---- base addresses (section 1) ----
bases = {}
base_names = {'FLASH registers': ['FLASH_R_BASE'], 'RCC': ['RCC_BASE'], 'PWR': ['PWR_BASE'],
  'EXTI': ['EXTI_BASE'], 'RTC': ['RTC_BASE'], 'USART1': ['USART1_BASE'], 'USART2': ['USART2_BASE'],
  'USART3': ['USART3_BASE'], 'UART4': ['UART4_BASE'], 'UART5': ['UART5_BASE'], 'USART6': ['USART6_BASE'],
  'LPUART1': ['LPUART1_BASE'], 'I2C1': ['I2C1_BASE'], 'SPI1': ['SPI1_BASE'], 'SPI2': ['SPI2_BASE'],
  'RNG': ['RNG_BASE'], 'SYSCFG': ['SYSCFG_BASE'], 'DBGMCU': ['DBGMCU_BASE'], 'ICACHE': ['ICACHE_BASE'],
  'BKPSRAM': ['BKPSRAM_BASE'], 'Package data register': ['PACKAGE_BASE'],
  'Unique device ID (96 bits, 3 words)': ['UID_BASE'],
  'Flash size data register (16-bit, value in KiB)': ['FLASHSIZE_BASE'], 'OTP area (512 bytes)': ['FLASH_OTP_BASE'],
  'CRC': ['CRC_BASE'], 'DMA2D': ['DMA2D_BASE'],
  'OCTOSPI1 registers / OCTOSPI1 memory window': ['OCTOSPI1_R_BASE'], 'TIM5': ['TIM5_BASE'], 'TIM8': ['TIM8_BASE'], 'UCPD1': ['UCPD1_BASE'],
}
sec2 = next(i for i, l in enumerate(lines) if l.startswith('## 2.'))
for i, line in enumerate(lines[:sec2]):
    m = re.match(r'\| (.*?) \| (0x[0-9A-F]+)(.*?)\| H \|', line)
    if not m: continue
    name, addr, rest = m.group(1), int(m.group(2), 16), m.group(3)
    src = 'line %d' % (i + 1)
    if name.startswith('Flash memory'):
        bases['FLASH_BASE'] = (addr, src)
    elif name.startswith('GPIOA'):
        for n, c in enumerate('ABCDEFGHIJ'):
            bases['GPIO%s_BASE' % c] = (0x42020000 + 0x400 * n, src)
    elif name.startswith('TAMP'):
        bases['TAMP_BASE'] = (addr, src)
    elif name.startswith('GPDMA1'):
        bases['GPDMA1_BASE'] = (addr, src)
    elif name.startswith('LPDMA1'):
        bases['LPDMA1_BASE'] = (addr, src)
    elif name.startswith('SAI1'):
        bases['SAI1_BASE'] = (addr, src)
    elif name.startswith('USB_OTG_HS'):
        for nm in ('USB_OTG_HS_BASE', 'USB_OTG_HS_PERIPH_BASE', 'OTG_HS_BASE'):
            bases[nm] = (addr, src)
    elif name.startswith('SDMMC1'):
        bases['SDMMC1_BASE'] = (addr, src)
    elif name in base_names:
        for nm in base_names[name]:
            bases[nm] = (addr, src)
bases = {k: v for k, v in bases.items() if k in defines}

# ---- keys ----
keys = {}
for i, line in enumerate(lines):
    src = 'line %d' % (i + 1)
    if line.startswith('| NSKEYR'):
        a, b = re.findall(r'0x[0-9A-F]{8}', line)[:2]
        keys['FLASH_KEY1'] = (int(a, 16), src); keys['FLASH_KEY2'] = (int(b, 16), src)
    if line.startswith('| OPTKEYR'):
        a, b = re.findall(r'0x[0-9A-F]{8}', line)[:2]
        keys['FLASH_OPTKEY1'] = (int(a, 16), src); keys['FLASH_OPTKEY2'] = (int(b, 16), src)
    # the RTC keys have header names of their own: register_codes.cpp checks them
    if line.startswith('| SCB_AIRCR'):
        keys['AIRCR_VECTKEY'] = (int(re.search(r'write (0x[0-9A-F]+)', line).group(1), 16), src)
        keys['AIRCR_VECTKEYSTAT'] = (int(re.search(r'reads back (0x[0-9A-F]+)', line).group(1), 16), src)
    if line.startswith('| DCB_DHCSR'):
        keys['DHCSR_DBGKEY'] = (int(re.search(r'DBGKEY (0x[0-9A-F]+)', line).group(1), 16), src)

# ---- interrupt lines ----
irqs = {}
in_code = False
for i, line in enumerate(lines):
    if line.startswith('```'):
        in_code = not in_code; continue
    m = re.match(r'^(\d+) ([A-Z0-9_]+)$', line)
    if in_code and m:
        n, nm = int(m.group(1)), m.group(2)
        nm = re.sub(r'_CH(\d+)$', r'_Channel\1', nm)
        if nm + '_IRQn' in irq_names:
            irqs[nm + '_IRQn'] = (n, 'line %d' % (i + 1))

# ---- offsets: keep those the headers have ----
offs = {}
for (t, m), v in offsets.items():
    if t in structs and m in structs[t]:
        offs[(t, m)] = v
abs_rows = {}
blk_base = {'SCB': ('SCB_BASE', 'SCB_Type'), 'NVIC': ('NVIC_BASE', 'NVIC_Type'), 'SysTick': ('SysTick_BASE', 'SysTick_Type'),
            'DWT': ('DWT_BASE', 'DWT_Type'), 'DCB': ('DCB_BASE', 'DCB_Type'), 'MPU': ('MPU_BASE', 'MPU_Type'), 'FPU': ('FPU_BASE', 'FPU_Type')}
for (b, r), v in absolute.items():
    if b in blk_base:
        base, t = blk_base[b]
        r = r.split()[0]
        if t in structs and r in structs[t]:
            abs_rows[(base, t, r)] = v

def hexs(v): return '0x%X' % v
out = []
out.append('// Written by generate_register_table.py from the register reference (stm32u5-registers.md),')
out.append('// run by hand: the expected values are its literals, the header values are the macros.')
out.append('#include "register_table.h"')
out.append('')
out.append('#include <stm32u5xx.h>')
out.append('')
out.append('#include <cstddef>')
out.append('')
out.append('namespace encoding {')
out.append('')
out.append('const FieldRow kFields[] = {')
for stem in sorted(fields):
    pos, w, src = fields[stem]
    mask = ((1 << w) - 1) << pos
    msk = stem + '_Msk' if stem in msk_names else (stem if stem in defines else None)
    if msk:
        out.append('    {"%s", %s_Pos, %s, %d, %s, true},' % (stem, stem, msk, pos, hexs(mask)))
    else:  # the header gives the position only
        out.append('    {"%s", %s_Pos, 0, %d, %s, false},' % (stem, stem, pos, hexs(mask)))
out.append('};')
out.append('const size_t kFieldCount = sizeof(kFields) / sizeof(kFields[0]);')
out.append('')
out.append('const ValueRow kOffsets[] = {')
for (t, m) in sorted(offs):
    v, src = offs[(t, m)]
    out.append('    {"%s.%s", offsetof(%s, %s), %s},' % (t, m, t, m, hexs(v)))
for (base, t, r) in sorted(abs_rows):
    v, src = abs_rows[(base, t, r)]
    out.append('    {"%s.%s", %s + offsetof(%s, %s), %s},' % (t, r, base, t, r, hexs(v)))
out.append('};')
out.append('const size_t kOffsetCount = sizeof(kOffsets) / sizeof(kOffsets[0]);')
out.append('')
out.append('const ValueRow kBases[] = {')
for k in sorted(bases):
    out.append('    {"%s", %s, %s},' % (k, k, hexs(bases[k][0])))
out.append('};')
out.append('const size_t kBaseCount = sizeof(kBases) / sizeof(kBases[0]);')
out.append('')
out.append('const ValueRow kKeys[] = {')
for k in sorted(keys):
    if k not in defines:
        print('key not in headers', k, file=sys.stderr); continue
    out.append('    {"%s", %s, %s},' % (k, k, hexs(keys[k][0])))
out.append('};')
out.append('const size_t kKeyCount = sizeof(kKeys) / sizeof(kKeys[0]);')
out.append('')
out.append('const ValueRow kInterrupts[] = {')
for k in sorted(irqs, key=lambda x: irqs[x][0]):
    out.append('    {"%s", uint32_t(%s), %d},' % (k, k, irqs[k][0]))
out.append('};')
out.append('const size_t kInterruptCount = sizeof(kInterrupts) / sizeof(kInterrupts[0]);')
out.append('')
out.append('} // namespace encoding')
open(os.path.join(OUT, 'register_table.cpp'), 'w').write('\n'.join(out) + '\n')
missing = sorted(pos_names - set(fields))
moff = []
for t, ms in structs.items():
    for m in ms:
        if (t, m) not in offs and not any(a[1] == t and a[2] == m for a in abs_rows):
            moff.append(t + '.' + m)
moff.sort()
out = ['// Names our register headers define that the register reference does not give: no expected',
       '// value exists for them, so the table cannot check them. Listed so that a new header name is',
       '// either checked or consciously left here.',
       '#include "register_table.h"', '', 'namespace encoding {', '',
       'const char* const kFieldsNotInReference[] = {']
out += ['    "%s",' % m for m in missing]
out += ['};', 'const size_t kFieldsNotInReferenceCount =',
        '    sizeof(kFieldsNotInReference) / sizeof(kFieldsNotInReference[0]);', '',
        'const char* const kRegistersNotInReference[] = {']
out += ['    "%s",' % m for m in moff]
out += ['};', 'const size_t kRegistersNotInReferenceCount =',
        '    sizeof(kRegistersNotInReference) / sizeof(kRegistersNotInReference[0]);', '',
        '} // namespace encoding', '']
open(os.path.join(OUT, 'not_in_reference.cpp'), 'w').write('\n'.join(out))
print('fields', len(fields), 'offsets', len(offs) + len(abs_rows), 'bases', len(bases),
      'keys', len(keys), 'irqs', len(irqs), 'not in reference:', len(missing), 'fields,',
      len(moff), 'registers', file=sys.stderr)
