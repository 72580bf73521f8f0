# Turns the score into patterns: per channel, a dict row -> event.
# Events: ('on', note, instr, vol) | ('off',) | ('arp', o1, o2) | ('arpoff',) | ('pan', p)
import copy
from score import CUES, chord_bars, melody, midi, parse_chord, QUALITY

LEAD, HARM, ARP, BASS, KS, HAT, ECHO, PAD2 = range(8)
CHANNEL_NAMES = ['lead', 'harmony', 'arp', 'bass', 'drums', 'hats', 'echo', 'pad']

DRUMS = {  # char -> (instrument, volume)
    'K': ('kick', 1.0), 'k': ('kick', 0.6), 'S': ('snare', 0.85), 's': ('snare', 0.45),
    'h': ('hat', 0.6), 'H': ('hat', 0.85), 'o': ('openhat', 0.55), 'c': ('crash', 0.7),
}

LEVEL = dict(lead=0.72, harmony=0.36, arp=0.30, seq=0.34, bass=0.64, echo=0.26, pad=0.34)
BASS_LEVEL = {'trib': 0.55}


def resolve_section(cue, name):
    sec = cue['sections'][name]
    if isinstance(sec, str):
        base, *extras = sec.split('+')
        sec = copy.deepcopy(resolve_section(cue, base))
        for extra in extras:
            sec[extra] = True
    return sec


def per_bar(value, bars):
    if value is None:
        return None
    if isinstance(value, str):
        return [value] * bars
    return list(value)


def put(track, row, ev):
    track.setdefault(row, []).append(ev)


def place_melody(track, text, instr, vol, offset=0, rows=None, transpose=0):
    events, total = melody(text)
    for row, note, length in events:
        r = row + offset
        if rows is not None and r >= rows:
            break
        if note is None:
            put(track, r, ('off',))
        else:
            put(track, r, ('on', note + transpose, instr, vol))
    end = total + offset
    if rows is None or end < rows:
        put(track, end, ('off',))
    return events


def harmony_for(events, chord_rows, key_pc):
    """A second voice under the lead: a third or a sixth below that is a chord
    tone, else (where the lead passes through) a fourth or fifth below on the
    chord, else a note of the key; of those, the one nearest the voice's
    previous note, so it moves by steps instead of leaping about."""
    scale = {(key_pc + i) % 12 for i in (0, 2, 4, 5, 7, 9, 11)}
    out, prev = [], None
    for row, note, length in events:
        if note is None:
            out.append((row, None, length))
            continue
        pc, ivs = chord_rows[min(row, len(chord_rows) - 1)]
        tones = {(pc + i) % 12 for i in (0,) + tuple(i % 12 for i in ivs)}
        cands = [note - iv for iv in (3, 4, 8, 9) if (note - iv) % 12 in tones]
        if not cands:  # the lead passes through: stay on the chord underneath
            cands = [note - iv for iv in (5, 7) if (note - iv) % 12 in tones]
        if not cands:
            cands = [note - iv for iv in (3, 4, 8, 9) if (note - iv) % 12 in scale]
        if not cands:
            pick = note - 3
            while pick % 12 not in tones:
                pick -= 1
            cands = [pick]
        pick = cands[0] if prev is None else min(cands, key=lambda c: (abs(c - prev), cands.index(c)))
        out.append((row, pick, length))
        prev = pick
    return out


def arrange_section(cue, name):
    sec = resolve_section(cue, name)
    st = dict(cue.get('style', {}))
    tracks = {}
    if 'parts' in sec:  # fully written-out section
        for part, (instr, text) in sec['parts'].items():
            ch = {'lead': LEAD, 'pad1': HARM, 'pad2': PAD2, 'bass': BASS}[part]
            tracks[ch] = {}
            place_melody(tracks[ch], text, instr, LEVEL['pad' if part.startswith('pad') else part]
                         if part != 'bass' else 0.7, rows=sec['rows'])
        return sec['rows'], tracks
    chords_text = sec['chords'].split()
    bars = len(chords_text)
    rows = bars * 16
    crows = chord_bars(sec['chords'])
    # chord symbol per row (for voicings)
    sym_rows = []
    for bar in chords_text:
        halves = bar.split('/')
        for h in halves:
            sym_rows += [h] * (16 // len(halves))
    # lead
    lead = tracks[LEAD] = {}
    events = place_melody(lead, sec['lead'], st['lead'], LEVEL['lead'], rows=rows)
    if sec.get('harmony'):
        harm = tracks[HARM] = {}
        for row, note, length in harmony_for(events, crows, cue.get('key', 0)):
            put(harm, row, ('off',) if note is None else ('on', note, 'harm', LEVEL['harmony']))
        put(harm, sum(e[2] for e in events), ('off',))
    if sec.get('echo'):
        echo = tracks[ECHO] = {}
        put(echo, 0, ('pan', 1800))
        for row, note, length in events:
            r = row + 3
            if r >= rows:
                break
            put(echo, r, ('off',) if note is None else ('on', note, st['lead'], LEVEL['echo']))
    # arpeggio / sequence
    arp = tracks[ARP] = {}
    if st.get('arp') == 'seq':
        voicing = cue['voicing']
        for r in range(rows):
            tones = [midi(n) for n in voicing[sym_rows[r]].split()]
            put(arp, r, ('on', tones[int(st['seq'][r % 16])], 'tick', LEVEL['seq']))
    else:
        rhythm = per_bar(sec.get('arp_rhythm', st['arp_rhythm']), bars)
        av = cue.get('arp_voicing', {})
        last = None
        for r in range(rows):
            c = rhythm[r // 16][r % 16]
            if c == 'x':
                if sym_rows[r] in av:
                    root, o1, o2 = av[sym_rows[r]]
                    root = midi(root)
                else:
                    pc, ivs = crows[r]
                    root = pc + 12 * (st['arp_octave'] + 1)
                    o1, o2 = ivs[0], ivs[1]
                if (o1, o2) != last:
                    put(arp, r, ('arp', o1, o2))
                    last = (o1, o2)
                put(arp, r, ('on', root, 'pluck', LEVEL['arp']))
            elif c == '.':
                put(arp, r, ('off',))
    # bass
    bass = tracks[BASS] = {}
    rhythm = per_bar(sec.get('bass_rhythm', st['bass_rhythm']), bars)
    for r in range(rows):
        c = rhythm[r // 16][r % 16]
        pc, ivs = crows[r]
        root = pc + 36  # octave 2
        if root < 35 + 0:
            root += 12
        if root > 46:
            root -= 12
        if c in 'ROF':
            note = root + {'R': 0, 'O': 12, 'F': 7}[c]
            put(bass, r, ('on', note, st['bass'], BASS_LEVEL.get(st['bass'], LEVEL['bass'])))
        elif c == '.':
            put(bass, r, ('off',))
    # drums
    ks = per_bar(sec.get('ks', st['ks']), bars)
    for b in sec.get('fill', []):
        if 'ks' not in sec:
            ks[b] = 'K...S...K.K.SsSS' if cue['bpm'] >= 120 else 'K.......s...s.ss'
    hat = per_bar(sec.get('hat', st['hat']), bars)
    kst = tracks[KS] = {}
    hst = tracks[HAT] = {}
    for r in range(rows):
        for line, tr in ((ks, kst), (hat, hst)):
            c = line[r // 16][r % 16]
            if c in DRUMS:
                instr, vol = DRUMS[c]
                put(tr, r, ('on', 60, instr, vol))
    if sec.get('crash'):
        hst[0] = [('on', 60, 'crash', DRUMS['c'][1])]
    return rows, tracks


def arrange(cue_no):
    cue = CUES[cue_no]
    return [(name, *arrange_section(cue, name)) for name in cue['order']]


if __name__ == '__main__':
    for n in CUES:
        for name, rows, tracks in arrange(n):
            print(n, name, rows, {CHANNEL_NAMES[c]: len(t) for c, t in tracks.items()})
