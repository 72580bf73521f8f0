# Vantor soundtrack: the score as data (scratch source for data/music/soundtrack.song).
# Rows are sixteenth notes, 16 rows a bar.

NOTE_NAMES = {'C': 0, 'D': 2, 'E': 4, 'F': 5, 'G': 7, 'A': 9, 'B': 11}


def midi(name):
    """'C#5' -> 73, 'Bb4' -> 70 (MIDI numbering, C4 = 60)."""
    base = NOTE_NAMES[name[0]]
    i = 1
    while i < len(name) and name[i] in '#b':
        base += 1 if name[i] == '#' else -1
        i += 1
    return base + 12 * (int(name[i:]) + 1)


QUALITY = {  # chord tones above the root (0 implied)
    '': (4, 7), 'm': (3, 7), 'sus4': (5, 7), '7': (4, 7, 10), 'm7': (3, 7, 10),
    'maj7': (4, 7, 11), 'dim': (3, 6), 'sus2': (2, 7), 'add9': (4, 7, 14),
    'm9': (3, 7, 14), '7sus4': (5, 7, 10), '6': (4, 7, 9), 'm6': (3, 7, 9),
}


def parse_chord(symbol):
    root = symbol[0]
    rest = symbol[1:]
    if rest[:1] in ('#', 'b'):
        root += rest[0]
        rest = rest[1:]
    pc = midi(root + '0') - 12
    return pc, QUALITY[rest]


def chord_bars(text):
    """'D C/G Am' -> list of 16 chords (one per row) per bar, flattened per row."""
    rows = []
    for bar in text.split():
        halves = bar.split('/')
        per = 16 // len(halves)
        for h in halves:
            rows += [parse_chord(h)] * per
    return rows


def melody(text):
    """'D5:3 r:1 E5:2' -> (list of (row, note or None, length)), total rows."""
    events, row = [], 0
    for tok in text.split():
        name, length = tok.split(':')
        length = int(length)
        events.append((row, None if name == 'r' else midi(name), length))
        row += length
    return events, row


# Every cue is a list of sections; a section has chords (one symbol per bar, '/'
# splits a bar in halves), a lead line, and per-channel styles.  The arranger in
# arrange.py turns them into rows per channel.

CUES = {}

# ---------------------------------------------------------------- cue 0
# "Open Road": title screen and the route run.  D major with a flattened
# seventh, 150 BPM, eighth-note bass and a bright pulse lead.
CUES[0] = dict(
    name='Open Road', desc='Title screen and the route run. D major with the flat seventh; a four-bar intro, then a 32-bar loop: verse, verse in thirds, a soaring chorus, and a staccato bridge answered by its echo.', key=2, bpm=150, tpr=6, loop_to='verse',
    order=['intro', 'verse', 'verse2', 'chorus', 'bridge'],
    style=dict(lead='lead', arp_octave=4, arp_rhythm='x-x-x-x-x-x-x-x-',
               bass_rhythm='R-R-O-R-R-O-R-O-', bass='bass',
               ks='K...S...K.K.S...', hat='h.H.h.H.h.H.h.o.'),
    sections=dict(
        intro=dict(
            chords='D C G A',
            lead='r:16 r:16 r:16 r:8 A4:2 B4:2 C#5:2 E5:2',
            ks=['................', '................',
                'K.......K.K.....', 'K...S...K.K.SsSS'],
            hat=['h.h.h.h.h.h.h.h.', 'h.h.h.h.h.h.h.h.',
                 'h.H.h.H.h.H.h.H.', 'h.H.h.H.h.H.h.h.'],
            arp_rhythm=['x-x-x-x-x-x-x-x-'] * 4,
            bass_rhythm=['................', 'R.R.R.R.R.R.R.R.',
                         'R-R-O-R-R-O-R-O-', 'R-R-O-R-R-O-R-O-'],
        ),
        verse=dict(
            chords='D C G D Bm G Em A',
            lead=('D5:3 D5:1 E5:2 F#5:4 A5:2 F#5:2 E5:2 '
                  'G5:3 G5:1 E5:2 C5:4 D5:2 E5:2 G5:2 '
                  'B5:4 A5:2 G5:2 D5:4 E5:2 G5:2 '
                  'F#5:6 E5:2 D5:6 A4:2 '
                  'B4:3 B4:1 D5:2 F#5:4 A5:2 F#5:2 D5:2 '
                  'G5:3 F#5:1 E5:2 D5:4 B4:2 D5:2 E5:2 '
                  'G5:4 F#5:2 E5:2 B4:4 E5:2 G5:2 '
                  'A5:6 G5:2 F#5:2 E5:2 C#5:4'),
            crash=True, fill=[7],
        ),
        verse2='verse+harmony',
        chorus=dict(
            chords='G A F#m Bm G A D D/A',
            lead=('D6:6 B5:2 G5:4 A5:4 '
                  'C#6:6 A5:2 E5:4 F#5:2 G5:2 '
                  'A5:6 F#5:2 C#5:4 E5:4 '
                  'F#5:6 D5:2 B4:4 C#5:2 D5:2 '
                  'E5:2 G5:2 B5:4 D6:4 B5:2 G5:2 '
                  'C#6:2 A5:2 E5:4 A5:4 C#6:2 E6:2 '
                  'F#6:8 E6:4 D6:4 '
                  'D6:8 r:2 A5:2 C#6:2 E6:2'),
            crash=True, harmony=True, fill=[3, 7],
        ),
        bridge=dict(
            chords='Bm G D A Bm G Em Asus4/A',
            lead=('B5:2 r:2 B5:2 A5:2 F#5:4 r:4 '
                  'G5:2 r:2 G5:2 A5:2 B5:4 r:4 '
                  'A5:2 r:2 A5:2 F#5:2 D5:4 E5:2 F#5:2 '
                  'E5:8 r:4 C#5:2 E5:2 '
                  'F#5:2 r:2 F#5:2 E5:2 D5:4 r:2 D5:2 '
                  'B5:2 r:2 B5:2 A5:2 G5:4 F#5:2 G5:2 '
                  'E5:4 G5:4 B5:4 E6:4 '
                  'D6:6 C#6:2 A5:2 B5:2 C#6:2 E6:2'),
            crash=True, echo=True, fill=[7],
            bass_rhythm=['R.R.R.O.R.R.R.O.'] * 8,
            ks=['K...S...K...S...'] * 6 + ['K...S...K.K.S...', 'K.K.S.K.SsSsSSSS'],
        ),
    ),
)

# ---------------------------------------------------------------- cue 1
# "Crossroads": route selection.  A minor, 112 BPM; a sixteenth-note
# arpeggio over a pulsing bass, the tune only every other pass.
_SEQ1 = '0123123201231232'
CUES[1] = dict(
    name='Crossroads', desc='Route selection. A minor; a sixteenth-note arpeggio over a pulsing bass, the tune only every other pass, so it can wait as long as the player does.', bpm=112, tpr=6, loop_to='wait',
    order=['wait', 'tune', 'wait2', 'tune2'],
    style=dict(lead='lead50', arp='seq', seq=_SEQ1,
               bass_rhythm='R.R.R.R.R.R.O.R.', bass='bass',
               ks='K.......K.....s.', hat='..h...h...h...h.'),
    voicing={'Am9': 'A4 C5 E5 B5', 'Fmaj7': 'F4 A4 C5 E5', 'Dm7': 'D4 F4 A4 C5',
             'Esus4': 'E4 A4 B4 E5', 'E': 'E4 G#4 B4 E5'},
    sections=dict(
        wait=dict(chords='Am9 Fmaj7 Dm7 Esus4/E', lead='r:64'),
        wait2='wait',
        tune=dict(chords='Am9 Fmaj7 Dm7 Esus4/E',
                lead=('E5:6 D5:2 C5:4 B4:4 A4:6 C5:2 E5:8 '
                      'F5:6 E5:2 D5:4 C5:4 B4:8 G#4:4 r:4')),
        tune2=dict(chords='Am9 Fmaj7 Dm7 Esus4/E',
                lead=('A5:6 G5:2 E5:4 C5:4 C5:6 E5:2 A5:8 '
                      'A5:6 F5:2 D5:4 F5:4 E5:8 G#5:4 B5:4'),
                echo=True, fill=[3],
                ks=['K.......K.....s.'] * 3 + ['K.......K...S.SS']),
    ),
)

# ---------------------------------------------------------------- cue 2
# "New Record": initials entry.  C major, 132 BPM; a fanfare, then an
# eight-bar tune in thirds that closes on a flat-six, flat-seven cadence.
CUES[2] = dict(
    name='New Record', desc='Initials entry. C major; a two-bar fanfare, then an eight-bar tune in thirds that lands on a flat-six, flat-seven, one cadence.', flats=True, key=0, bpm=132, tpr=6, loop_to='verse',
    order=['fanfare', 'verse', 'cadence'],
    style=dict(lead='lead50', arp_octave=4, arp_rhythm='x-x-x-x-x-x-x-x-',
               bass_rhythm='R-O-R-O-F-O-R-O-', bass='bass',
               ks='K...S...K.K.S...', hat='h.h.h.h.h.h.h.h.'),
    sections=dict(
        fanfare=dict(chords='C Gsus4/G',
                     lead='G4:2 G4:1 G4:1 C5:4 E5:2 E5:1 E5:1 G5:4 C6:8 B5:4 D6:4',
                     ks=['K...K...K...K...', 'S.S.S.S.SsSsSSSS'],
                     hat=['................', '................'],
                     bass_rhythm=['R...R...R...R...', 'R...R...R-R-R-R-'],
                     harmony=True),
        verse=dict(chords='C Am F G',
                lead=('G5:4 E5:2 G5:2 C6:6 B5:2 A5:4 E5:2 A5:2 C6:6 B5:2 '
                      'A5:4 F5:2 A5:2 C6:4 D6:4 D6:6 C6:2 B5:4 G5:4'),
                crash=True, harmony=True, fill=[3]),
        cadence=dict(chords='C Am Ab/Bb C',
                lead=('E6:4 D6:2 C6:2 G5:6 E5:2 A5:4 C6:2 E6:2 D6:4 C6:4 '
                      'C6:4 Eb6:4 D6:4 F6:4 E6:4 G6:8 r:4'),
                harmony=True, fill=[3],
                ks=['K...S...K.K.S...'] * 3 + ['K...S...K.S.SSSS']),
    ),
)

# ---------------------------------------------------------------- cue 3
# "Last Light": game over.  D minor, 96 BPM; one falling phrase, a held
# chord that dies away, then silence that loops.
CUES[3] = dict(
    name='Last Light', desc='Game over. D minor; one falling phrase that resolves as the words leave the screen, a chord that dies away, then silence that loops.', flats=True, bpm=96, tpr=6, loop_to='silence',
    order=['phrase', 'silence'],
    style=dict(lead='flute'),
    sections=dict(
        phrase=dict(rows=32, parts=dict(
            lead=('flute', 'A5:3 G5:1 F5:2 E5:2 D5:2 C#5:2 D5:18 r:2'),
            pad1=('pad', 'A4:4 Bb4:4 A4:4 A4:18 r:2'),
            pad2=('pad', 'F4:4 E4:4 E4:2 G4:2 F4:18 r:2'),
            bass=('trib', 'D3:4 G2:4 A2:4 D2:18 r:2'))),
        silence=dict(rows=16, parts={}),
    ),
)

# ---------------------------------------------------------------- cue 4
# "Retry?": run ended.  E minor with the flat second, 140 BPM; a four-bar
# loop of sixteenth bass, heartbeat kick and a held, wavering lead.
CUES[4] = dict(
    name='Retry', desc='Run ended, retry offer. E minor with the flat second; sixteenth-note bass, a heartbeat kick and a wavering lead, four bars round and round.', bpm=140, tpr=6, loop_to='loop',
    order=['loop'],
    style=dict(lead='tense', arp_octave=4, arp_rhythm='x.x.x.x.x.x.x.x.',
               bass_rhythm='RROR.ROR.RORR.OR', bass='bassthump',
               ks='K...K...K...K...', hat='Hhhh'*4),
    sections=dict(
        loop=dict(chords='Em F Em F/B7',
               lead='B5:12 r:4 C6:12 r:4 B5:8 G5:4 E5:4 F5:6 E5:2 D#5:8',
               ks=['K...K...K...K...'] * 3 + ['K...K...K...S.SS']),
    ),
)

# ---------------------------------------------------------------- cue 5
# "Rewind": replay selection.  F major, 96 BPM; seventh chords, a lazy
# syncopated bass, soft drums, the tune answered by its own echo.
CUES[5] = dict(
    name='Rewind', desc='Replay selection. F major seventh chords, a lazy syncopated triangle bass, soft drums; the second pass adds an echo and a second voice.', flats=True, key=5, bpm=96, tpr=6, loop_to='first',
    order=['first', 'second', 'first2', 'second2'],
    style=dict(lead='flute', arp_octave=4, arp_rhythm='x---x---x---x-x-',
               bass_rhythm='R-----F-O-----F-', bass='trib',
               ks='K.......s.....k.', hat='..h...h...h...h.'),
    arp_voicing={'Fmaj7': ('A4', 3, 7), 'Am7': ('C5', 4, 7), 'Bbmaj7': ('D5', 3, 7),
                 'C7sus4': ('C5', 5, 10), 'C7': ('E4', 3, 6), 'Dm7': ('F4', 4, 7),
                 'Gm7': ('Bb4', 4, 7)},
    sections=dict(
        first=dict(chords='Fmaj7 Am7 Bbmaj7 C7sus4/C7',
               lead='A5:6 G5:2 F5:4 E5:4 C5:6 D5:2 E5:8 D5:6 F5:2 A5:4 G5:4 F5:8 E5:4 r:4'),
        second=dict(chords='Fmaj7 Dm7 Gm7 C7sus4/C7',
               lead='A5:4 C6:4 E6:4 D6:2 C6:2 A5:8 F5:4 A5:4 Bb5:6 A5:2 G5:4 F5:4 G5:6 F5:2 E5:4 r:4',
               fill=[3], ks=['K.......s.....k.'] * 3 + ['K.......s...s.ss']),
        first2='first+echo',
        second2='second+echo+harmony',
    ),
)
