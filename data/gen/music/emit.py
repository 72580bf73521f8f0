# Writes data/music/soundtrack.song from the arranged score.
import sys
import textwrap
from score import CUES
from arrange import arrange, resolve_section, CHANNEL_NAMES, LEAD, HARM, ARP, BASS, ECHO, PAD2

MELODIC = (LEAD, HARM, ARP, BASS, ECHO, PAD2)

PREFIX = {0: 'road', 1: 'select', 2: 'record', 3: 'over', 4: 'retry', 5: 'replay'}
NAMES = ['C-', 'C#', 'D-', 'D#', 'E-', 'F-', 'F#', 'G-', 'G#', 'A-', 'A#', 'B-']
CELL_W = [18, 16, 22, 16, 15, 15, 21, 14]
ECHO_PAN = 24


FLAT_NAMES = ['C-', 'Db', 'D-', 'Eb', 'E-', 'F-', 'Gb', 'G-', 'Ab', 'A-', 'Bb', 'B-']
SPELLING = {'names': NAMES}


def note_name(n):
    return f'{SPELLING["names"][n % 12]}{n // 12 - 1}'


def vol64(x):
    return max(0, min(64, round(x * 64)))


def cell_text(ch, evs):
    if not evs:
        return '.'
    parts = []
    for ev in evs:
        if ev[0] == 'on':
            parts = [p for p in parts if p != 'off']
            parts.insert(0, f'{note_name(ev[1])} {ev[2]} v{vol64(ev[3])}')
            if ch == ECHO:
                parts.append(f'pan={ECHO_PAN}')
        elif ev[0] == 'off':
            if not any(p[0].isupper() and p[1] in '-#' for p in parts):
                parts.append('off')
        elif ev[0] == 'arp':
            parts.append(f'arp={ev[1]},{ev[2]}')
        elif ev[0] == 'pan':
            pass  # echo pan goes with each note
    return ' '.join(parts) if parts else '.'


SECTION_NOTES = {}


def release_held_voices(tracks):
    """Every melodic channel starts a section with a fresh note or a key-off,
    so nothing from the previous section (or the far end of a loop) hangs on."""
    for ch in MELODIC:
        track = tracks.setdefault(ch, {})
        if not any(ev[0] == 'on' for ev in track.get(0, [])):
            track.setdefault(0, []).insert(0, ('off',))


def drop_idle_offs(tracks):
    """A key-off only means something while a note is held."""
    for ch, track in tracks.items():
        keyed = True  # a voice may still hold over from the section before
        for r in sorted(track):
            kept = []
            for ev in track[r]:
                if ev[0] == 'on':
                    keyed = True
                elif ev[0] == 'off':
                    if not keyed:
                        continue
                    keyed = False
                kept.append(ev)
            track[r] = kept


def emit_pattern(out, name, cue, rows, tracks, first, channels, comment, chords=None):
    out.append(f'pattern {name}    # {comment}')
    for r in range(first, first + 64 if rows - first >= 64 else rows):
        cells = []
        for ch in channels:
            cells.append(cell_text(ch, tracks.get(ch, {}).get(r, [])))
        if r == first:
            cells[0] = (cells[0] if cells[0] != '.' else '') + f' tempo={cue["bpm"]} speed={cue["tpr"]}'
            cells[0] = cells[0].strip()
        line = ' | '.join(c.ljust(CELL_W[ch]) for c, ch in zip(cells, channels)).rstrip()
        if (r - first) % 16 == 0:
            line += f'    # bar {(r // 16) + 1}'
            if chords:
                line += ': ' + chords[r // 16].replace('/', ' ')
        out.append('  ' + line)
    out.append('end')
    out.append('')


def emit_cue(out, n):
    cue = CUES[n]
    SPELLING['names'] = FLAT_NAMES if cue.get('flats') else NAMES
    arranged = arrange(n)
    used = sorted({ch for _, _, tr in arranged for ch, t in tr.items() if t})
    channels = list(range(max(used) + 1))
    out.append(f'# {"-" * 74}')
    out.append(f'# Cue {n}: "{cue["name"]}".  {cue["bpm"]} BPM, {cue["tpr"]} ticks a row, 16 rows a bar.')
    out.extend('# ' + l for l in textwrap.wrap(cue['desc'], 76))
    out.append('# Channels: ' + ' | '.join(CHANNEL_NAMES[c] for c in channels))
    out.append('')
    order = []
    emitted = {}
    for sec, rows, tracks in arranged:
        release_held_voices(tracks)
        drop_idle_offs(tracks)
        alias = cue['sections'][sec]
        if isinstance(alias, str) and alias in emitted:
            order.append((sec, emitted[alias]))
            continue
        names = []
        for k, first in enumerate(range(0, rows, 64)):
            pname = f'{PREFIX[n]}_{sec.lower()}' + (f'_{k + 1}' if rows > 64 else '')
            secdef = resolve_section(cue, sec)
            chords = secdef['chords'].split() if 'chords' in secdef else None
            emit_pattern(out, pname, cue, rows, tracks, first, channels,
                         f'{sec}, bars {first // 16 + 1}-{min(rows, first + 64) // 16}', chords)
            names.append(pname)
        order.append((sec, names))
        emitted[sec] = names
    return order


def main(path):
    out = []
    with open('header.song') as f:
        out.append(f.read())
    orders = {}
    for n in sorted(CUES):
        orders[n] = emit_cue(out, n)
    out.append('# ' + '-' * 74)
    out.append('# The position list.  Position 0 is the boot; every cue loops or')
    out.append('# ends in a silent loop, so the music never runs off the end.')
    out.append('order')
    out.append('  boot:     boot_hush')
    out.append('            goto boot')
    for n in sorted(CUES):
        cue = CUES[n]
        label = PREFIX[n]
        for sec, names in orders[n]:
            lab = f'{label}_{sec.lower()}:'
            out.append(f'  {lab:<18}' + ' '.join(names))
        out.append(f'  {"":<18}goto {label}_{cue["loop_to"].lower()}')
    out.append('end')
    out.append('')
    for n in sorted(CUES):
        out.append(f'cue {n} {PREFIX[n]}_{CUES[n]["order"][0].lower()}')
    out.append('')
    text = '\n'.join(out)
    with open(path, 'w') as f:
        f.write(text)


if __name__ == '__main__':
    main(sys.argv[1])
