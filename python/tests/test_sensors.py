"""Tests of fourstream.sensors: channel points, polarisation mixing, the
catalogue against the published channel tables, sensor files, pickling."""

import math
import pickle
from pathlib import Path

import numpy as np
import pytest

from fourstream import sensors
from catalogue_reference import BUILT_IN_CODE
from fourstream.sensors import Channel, Sensor

REPO = Path(__file__).resolve().parents[2]
EXAMPLES = REPO / "examples" / "sensors"


# ---------------------------------------------------------------------------
# points()

@pytest.mark.parametrize("channel, expected", [
    (Channel("single", 89.0), (89.0,)),
    (Channel("double", 183.31, (7.0,)), (176.31, 190.31)),
    (Channel("quad", 57.290344, (0.3222, 0.048)),
     (56.920144, 57.016144, 57.564544, 57.660544)),
    (Channel("pass1", 10.0, passband=(-1.0, 0.0, 1.0)), (9.0, 10.0, 11.0)),
    (Channel("pass2", 183.31, (7.0,), passband=(-0.5, 0.5)),
     (175.81, 176.81, 189.81, 190.81)),
    (Channel("pass4", 57.290344, (0.3222, 0.048), passband=(-0.01, 0.01)),
     (56.910144, 56.930144, 57.006144, 57.026144,
      57.554544, 57.574544, 57.650544, 57.670544)),
])
def test_points(channel, expected):
    pts = channel.points()
    assert len(pts) == len(expected)
    assert pts == pytest.approx(expected, rel=1e-13, abs=0)


@pytest.mark.parametrize("kwargs, fragment", [
    (dict(frequency=0.0), "frequency: 0.0"),
    (dict(frequency=-3.0), "frequency: -3.0"),
    (dict(frequency=float("nan")), "frequency: nan"),
    (dict(frequency=float("inf")), "frequency: inf"),
    (dict(frequency=10.0, offsets=(10.0,)), "offsets: 10.0 GHz is not below"),
    (dict(frequency=10.0, offsets=(12.0,)), "offsets: 12.0 GHz is not below"),
    (dict(frequency=10.0, offsets=(0.0,)), "offsets: 0.0"),
    (dict(frequency=10.0, offsets=(-1.0,)), "offsets: -1.0"),
    (dict(frequency=10.0, offsets=(1.0, 0.5, 0.1)), "has 3 values"),
    (dict(frequency=1.0, offsets=(0.6, 0.5)), "point -0.09999"),
    (dict(frequency=1.0, passband=(-1.0,)), "point 0.0"),
    (dict(frequency=10.0, passband=(float("nan"),)), "passband: nan"),
    (dict(frequency=10.0, polarization="X"), "polarization: 'X'"),
    (dict(frequency=10.0, incidence=95.0), "incidence: 95.0"),
    (dict(frequency=10.0, altitude_km=-5.0), "altitude_km: -5.0"),
])
def test_channel_refuses(kwargs, fragment):
    with pytest.raises(ValueError) as err:
        Channel("bad-one", **kwargs)
    assert "'bad-one'" in str(err.value)
    assert fragment in str(err.value)


def test_channel_normalises_its_fields():
    ch = Channel("x", 89, offsets=[1, 2], polarization="qv", passband=np.array([0.5]))
    assert ch.offsets == (1.0, 2.0) and ch.passband == (0.5,)
    assert ch.polarization == "QV"
    assert isinstance(ch.frequency, float)
    assert hash(ch) == hash(Channel("x", 89.0, (1.0, 2.0), "QV", (0.5,)))


# ---------------------------------------------------------------------------
# combine()

V, H = 250.0, 200.0


@pytest.mark.parametrize("pol, angle, expected", [
    ("V", 0.0, V), ("V", 50.0, V), ("H", 0.0, H), ("H", 50.0, H),
    ("QV", 0.0, V), ("QH", 0.0, H),
    # flat geometry, 30 degrees: cos^2 = 3/4, sin^2 = 1/4
    ("QV", 30.0, 0.75 * V + 0.25 * H), ("QH", 30.0, 0.25 * V + 0.75 * H),
])
def test_combine_without_altitude(pol, angle, expected):
    tb = Channel("c", 89.0, polarization=pol).combine(V, H, angle)
    assert tb.dtype == np.float32
    assert float(tb) == pytest.approx(expected, abs=1e-4)


def test_combine_uses_the_scan_angle_at_the_satellite():
    # altitude R/3: sin(a) = 3/4 sin(z); with sin(z) = 2/3 the scan angle is 30 deg
    z = math.degrees(math.asin(2.0 / 3.0))
    alt = sensors.EARTH_RADIUS_KM / 3.0
    qv = Channel("c", 89.0, polarization="QV", altitude_km=alt).combine(V, H, z)
    qh = Channel("c", 89.0, polarization="QH").combine(V, H, z, altitude_km=alt)
    assert float(qv) == pytest.approx(237.5, abs=1e-4)
    assert float(qh) == pytest.approx(212.5, abs=1e-4)
    assert float(sensors.scan_angle(z, alt)) == pytest.approx(30.0, abs=1e-12)


def test_combine_catalogue_channel_at_an_angle():
    # ATMS-1 (QV) at 824 km, zenith 50 deg, by hand through the scan angle
    a = math.asin(6371.0 / (6371.0 + 824.0) * math.sin(math.radians(50.0)))
    qv = V * math.cos(a) ** 2 + H * math.sin(a) ** 2
    qh = V * math.sin(a) ** 2 + H * math.cos(a) ** 2
    atms = sensors.get("atms")
    assert float(atms.channel("ATMS-1").combine(V, H, 50.0)) == pytest.approx(qv, abs=1e-4)
    assert float(atms.channel("ATMS-3").combine(V, H, 50.0)) == pytest.approx(qh, abs=1e-4)
    # the altitude matters: mixing with the zenith angle itself is 6.3 K off
    flat = Channel("f", 23.8, polarization="QV").combine(V, H, 50.0)
    assert abs(float(flat) - qv) > 1.0


@pytest.mark.parametrize("pol", ["QV", "QH"])
def test_combine_broadcasts_in_float64(pol):
    rng = np.random.default_rng(15)
    tb_v = rng.uniform(150, 300, size=(200, 1)).astype(np.float32)
    tb_h = rng.uniform(100, 300, size=(200, 1)).astype(np.float32)
    zen = np.linspace(0.0, 65.0, 7)
    ch = Channel("c", 89.0, polarization=pol, altitude_km=830.0)
    tb = ch.combine(tb_v, tb_h, zen)
    assert tb.shape == (200, 7) and tb.dtype == np.float32
    # float64 arithmetic rounded once to float32 (float32 arithmetic differs
    # in the last bit for some of these values)
    s2 = (6371.0 / (6371.0 + 830.0) * np.sin(np.radians(zen))) ** 2
    wv, wh = (1.0 - s2, s2) if pol == "QV" else (s2, 1.0 - s2)
    want = tb_v.astype(np.float64) * wv + tb_h.astype(np.float64) * wh
    np.testing.assert_array_equal(tb, want.astype(np.float32))
    # V passes tb_v through, broadcast to the common shape
    v = Channel("v", 89.0).combine(tb_v, tb_h, zen)
    np.testing.assert_array_equal(v, np.broadcast_to(tb_v, (200, 7)))


def test_combine_mixed_needs_an_angle():
    with pytest.raises(ValueError, match="'m'.*zenith angle"):
        Channel("m", 89.0, polarization="QV").combine(V, H)


def test_zenith_angles_invert_scan_angle():
    for key in ("mhs", "atms"):
        s = sensors.get(key)
        back = sensors.scan_angle(s.zenith_angles(), s.altitude_km)
        np.testing.assert_allclose(back, s.scan_angles(), atol=1e-10)
        assert len(s.scan_angles()) == s.beam_positions


# ---------------------------------------------------------------------------
# The catalogue

@pytest.mark.parametrize("key, kind, count, altitude", [
    ("gmi", "conical", 13, 407.0), ("amsr2", "conical", 14, 700.0),
    ("mhs", "cross-track", 5, 870.0), ("atms", "cross-track", 22, 824.0),
])
def test_catalogue_sensors(key, kind, count, altitude):
    s = sensors.get(key)
    assert s.kind == kind and len(s.channels) == count
    assert s.altitude_km == altitude
    assert "deg" in s.description and len(s.description) > 80
    for ch in s.channels:
        assert ch.altitude_km == altitude
        if kind == "conical":
            assert ch.polarization in ("V", "H") and ch.incidence is not None
        else:
            assert ch.polarization in ("QV", "QH") and ch.incidence is None
        # every point lies where the ocean surface model is stated (1.4-410 GHz)
        assert all(1.4 <= p <= 410.0 for p in ch.points())


# spot values from the published channel tables
@pytest.mark.parametrize("key, name, freq, offsets, pol, incidence", [
    ("gmi", "10.65V", 10.65, (), "V", 52.8),
    ("gmi", "36.64H", 36.64, (), "H", 52.8),
    ("gmi", "89H", 89.0, (), "H", 52.8),
    ("gmi", "166V", 166.0, (), "V", 49.2),
    ("gmi", "183.31+-3V", 183.31, (3.0,), "V", 49.2),
    ("gmi", "183.31+-7V", 183.31, (7.0,), "V", 49.2),
    ("amsr2", "6.925V", 6.925, (), "V", 55.0),
    ("amsr2", "7.3H", 7.3, (), "H", 55.0),
    ("amsr2", "89H", 89.0, (), "H", 55.0),
    ("mhs", "MHS-1", 89.0, (), "QV", None),
    ("mhs", "MHS-2", 157.0, (), "QV", None),
    ("mhs", "MHS-3", 183.311, (1.0,), "QH", None),
    ("mhs", "MHS-4", 183.311, (3.0,), "QH", None),
    ("mhs", "MHS-5", 190.311, (), "QV", None),
    ("atms", "ATMS-1", 23.8, (), "QV", None),
    ("atms", "ATMS-3", 50.3, (), "QH", None),
    ("atms", "ATMS-6", 53.596, (0.115,), "QH", None),
    ("atms", "ATMS-10", 57.290344, (), "QH", None),
    ("atms", "ATMS-11", 57.290344, (0.217,), "QH", None),
    ("atms", "ATMS-12", 57.290344, (0.3222, 0.048), "QH", None),
    ("atms", "ATMS-15", 57.290344, (0.3222, 0.0045), "QH", None),
    ("atms", "ATMS-16", 88.2, (), "QV", None),
    ("atms", "ATMS-17", 165.5, (), "QH", None),
    ("atms", "ATMS-18", 183.31, (7.0,), "QH", None),
    ("atms", "ATMS-22", 183.31, (1.0,), "QH", None),
])
def test_catalogue_channels(key, name, freq, offsets, pol, incidence):
    ch = sensors.get(key).channel(name)
    assert (ch.frequency, ch.offsets, ch.polarization, ch.incidence) == \
        (freq, offsets, pol, incidence)


@pytest.mark.parametrize("key, max_scan, beams", [("mhs", 49.44444, 90),
                                                  ("atms", 52.725, 96)])
def test_cross_track_geometry(key, max_scan, beams):
    s = sensors.get(key)
    assert (s.max_scan_angle, s.beam_positions) == (max_scan, beams)


def test_get_is_case_insensitive_and_lists_names():
    assert sensors.get("GMI") is sensors.get("gmi") is sensors.get("Gmi")
    assert sensors.get("AtMs").name == "ATMS"
    with pytest.raises(KeyError) as err:
        sensors.get("ssmis")
    for name in ("'ssmis'", "gmi", "amsr2", "mhs", "atms"):
        assert name in str(err.value)
    assert set(sensors.catalogue()) == {"gmi", "amsr2", "mhs", "atms"}


@pytest.mark.parametrize("key", sensors.CATALOGUE)
def test_catalogue_files_give_the_sensors_once_built_in_code(key):
    # every channel, number, name and description as the catalogue had them in code
    assert sensors.get(key) == BUILT_IN_CODE[key]()


def test_catalogue_lists_every_sensor_file():
    files = Path(sensors.__file__).parent / "data" / "sensors"
    assert sorted(p.stem for p in files.glob("*.toml")) == sorted(sensors.CATALOGUE)


def test_sensor_channel_lookup_lists_names():
    with pytest.raises(KeyError, match="no channel '90V'.*89V"):
        sensors.get("gmi").channel("90V")


@pytest.mark.parametrize("kwargs, fragment", [
    (dict(kind="pushbroom"), "kind: 'pushbroom'"),
    (dict(channels=()), "no channels"),
    (dict(channels=(Channel("a", 89.0), Channel("a", 90.0))), "'a' repeats channel 0"),
    (dict(kind="conical"), "needs an incidence"),
    (dict(altitude_km=0.0), "altitude_km: 0.0"),
    (dict(max_scan_angle=90.0), "max_scan_angle: 90.0"),
    (dict(beam_positions=0), "beam_positions: 0"),
])
def test_sensor_refuses(kwargs, fragment):
    args = dict(name="s", kind="cross-track", channels=(Channel("a", 89.0),))
    args.update(kwargs)
    with pytest.raises(ValueError, match="'s'") as err:
        Sensor(**args)
    assert fragment in str(err.value)


# ---------------------------------------------------------------------------
# Sensor files

def test_example_radiometer_file():
    s = Sensor.from_file(EXAMPLES / "my_radiometer.toml")
    want = Sensor(
        name="my-radiometer", kind="conical", altitude_km=800.0,
        description="Example conical imager (not a real instrument)",
        channels=(
            Channel("89V", 89.0, (), "V", (), 53.0, 800.0),
            Channel("89H", 89.0, (), "H", (), 53.0, 800.0),
            Channel("183+-7V", 183.31, (7.0,), "V", (-0.75, 0.0, 0.75), 53.0, 800.0)))
    assert s == want
    assert s.channel("183+-7V").points() == pytest.approx(
        (175.56, 176.31, 177.06, 189.56, 190.31, 191.06), rel=1e-13)


def test_example_sounder_file():
    s = Sensor.from_file(str(EXAMPLES / "my_sounder.toml"))
    assert (s.kind, s.altitude_km, s.max_scan_angle, s.beam_positions) == \
        ("cross-track", 830.0, 50.0, 90)
    assert [(c.name, c.frequency, c.offsets, c.polarization) for c in s.channels] == [
        ("S-1", 89.0, (), "QV"), ("S-2", 57.290344, (0.3222, 0.022), "QH"),
        ("S-3", 183.31, (3.0,), "QH")]


@pytest.mark.parametrize("key", ["gmi", "amsr2", "mhs", "atms"])
def test_catalogue_round_trip_through_a_file(tmp_path, key):
    s = sensors.get(key)
    path = tmp_path / f"{key}.toml"
    path.write_text(s.to_toml(), encoding="utf-8")
    assert Sensor.from_file(path) == s


def test_round_trip_keeps_passbands_and_awkward_text(tmp_path):
    s = Sensor(name='odd "name" \\ tab\there', kind="cross-track", altitude_km=833.0,
               description="line one\nline two, caf\u00e9, del \x7f",
               channels=(Channel("a\"b", 183.31, (3.0,), "QH", (-0.5, 0.0, 0.5),
                                 None, 833.0),
                         Channel("c", 57.290344, (0.3222, 0.0045), "QV",
                                 altitude_km=833.0)))
    path = tmp_path / "odd.toml"
    path.write_text(s.to_toml(), encoding="utf-8")
    assert Sensor.from_file(path) == s
    mixed = Sensor(name="m", kind="cross-track", altitude_km=800.0,
                   channels=(Channel("a", 89.0, altitude_km=700.0),))
    with pytest.raises(ValueError, match="'a': altitude_km 700.0 is not the sensor's 800.0"):
        mixed.to_toml()


HEAD = 'name = "t"\nkind = "cross-track"\n'


@pytest.mark.parametrize("text, fragment", [
    ('kind = "conical"\n[[channel]]\nname="a"\nfrequency=1.0\n', "missing key 'name'"),
    ('name = "t"\n[[channel]]\nname="a"\nfrequency=1.0\n', "missing key 'kind'"),
    ('name = "t"\nkind = "pushbroom"\n[[channel]]\nname="a"\nfrequency=1.0\n',
     "kind: 'pushbroom'"),
    (HEAD + 'colour = "red"\n[[channel]]\nname="a"\nfrequency=1.0\n',
     "unknown key 'colour'"),
    (HEAD, "no [[channel]] tables"),
    (HEAD + 'altitude_km = "high"\n[[channel]]\nname="a"\nfrequency=1.0\n',
     "altitude_km: 'high' is not a number"),
    (HEAD + 'altitude_km = -800\n[[channel]]\nname="a"\nfrequency=1.0\n',
     "altitude_km: -800"),
    (HEAD + '[[channel]]\nname="a"\nfrequency=89.0\n[[channel]]\nname="b"\n',
     "channel 2 ('b'): missing key 'frequency'"),
    (HEAD + '[[channel]]\nfrequency=89.0\n', "channel 1: missing key 'name'"),
    (HEAD + '[[channel]]\nname="a"\nfrequency=89.0\nband=3\n',
     "channel 1 ('a'): unknown key 'band'"),
    (HEAD + '[[channel]]\nname="a"\nfrequency="89"\n',
     "channel 1 ('a'): frequency: '89' is not a number"),
    (HEAD + '[[channel]]\nname="a"\nfrequency=-89.0\n',
     "channel 1 ('a'): frequency: -89.0"),
    (HEAD + '[[channel]]\nname="a"\nfrequency=89.0\npolarization="RCP"\n',
     "channel 1 ('a'): polarization: 'RCP'"),
    (HEAD + '[[channel]]\nname="a"\nfrequency=89.0\npolarization=1\n',
     "channel 1 ('a'): polarization: 1 is not a string"),
    (HEAD + '[[channel]]\nname="a"\nfrequency=89.0\noffsets=7.0\n',
     "channel 1 ('a'): offsets: 7.0 is not a list"),
    (HEAD + '[[channel]]\nname="a"\nfrequency=5.0\noffsets=[7.0]\n',
     "channel 1 ('a'): offsets: 7.0 GHz is not below"),
    (HEAD + '[[channel]]\nname="a"\nfrequency=89.0\npassband=["wide"]\n',
     "channel 1 ('a'): passband: ['wide']"),
    (HEAD + '[[channel]]\nname="a"\nfrequency=89.0\n[[channel]]\nname="a"\n'
     'frequency=90.0\n', "channel 2 ('a'): name: 'a' repeats channel 1"),
    ('name = "t"\nkind = "conical"\n[[channel]]\nname="a"\nfrequency=89.0\n',
     "needs an incidence"),
    (HEAD + '[[channel]]\nname="a"\nfrequency=89.0\nincidence=100\n',
     "channel 1 ('a'): incidence: 100"),
    (HEAD + '[[channel]\n', "not a valid TOML file"),
])
def test_sensor_file_errors(tmp_path, text, fragment):
    path = tmp_path / "bad.toml"
    path.write_text(text)
    with pytest.raises(ValueError) as err:
        Sensor.from_file(path)
    assert str(err.value).startswith(f"{path}: ")
    assert fragment in str(err.value)


def test_sensor_file_refuses_non_utf8(tmp_path):
    path = tmp_path / "latin1.toml"
    path.write_bytes(HEAD.encode() + b'description = "caf\xe9"\n')
    with pytest.raises(ValueError, match="not UTF-8"):
        Sensor.from_file(path)


def test_sensor_file_size_limit(tmp_path):
    body = (HEAD + '[[channel]]\nname="a"\nfrequency=89.0\n').encode()
    path = tmp_path / "big.toml"
    # padded with a comment to exactly the limit: read; one byte more: refused
    path.write_bytes(body + b"#" + b"x" * (sensors.MAX_FILE_BYTES - len(body) - 2) + b"\n")
    assert path.stat().st_size == sensors.MAX_FILE_BYTES
    assert Sensor.from_file(path).channels[0].name == "a"
    with path.open("ab") as f:
        f.write(b"\n")
    with pytest.raises(ValueError, match="larger than 1048576 bytes"):
        Sensor.from_file(path)


# ---------------------------------------------------------------------------
# Pickling (a distributed scheduler ships these)

def test_pickle_round_trip():
    objs = [sensors.get(k) for k in ("gmi", "amsr2", "mhs", "atms")]
    objs += [Channel("p", 183.31, (7.0,), "QH", (-0.5, 0.5), None, 830.0),
             Sensor.from_file(EXAMPLES / "my_radiometer.toml")]
    for obj in objs:
        back = pickle.loads(pickle.dumps(obj))
        assert back == obj and type(back) is type(obj)
    assert pickle.loads(pickle.dumps(sensors.get)) is sensors.get
    assert pickle.loads(pickle.dumps(Sensor.from_file)) == Sensor.from_file


def test_frozen():
    ch = sensors.get("gmi").channels[0]
    with pytest.raises(AttributeError):
        ch.frequency = 11.0


# ---------------------------------------------------------------------------
# A channel's TB is the mean of its sidebands, computed by hand

def _channel_tb(fourstream, args, ch, angle):
    """The channel's TB the way a scene is simulated: one call over the
    channel's points, their float64 mean, then the polarisation rule."""
    r = fourstream.column(**args, channels=list(ch.points()), angle=angle)
    tb_v = r["tb_v"].astype(np.float64).mean()
    tb_h = r["tb_h"].astype(np.float64).mean()
    return float(ch.combine(tb_v, tb_h, angle))


def test_channel_is_the_mean_of_its_sidebands_by_hand():
    fourstream = pytest.importorskip("fourstream")
    if not hasattr(fourstream, "_core"):
        pytest.skip("the fourstream extension is not built")
    args = fourstream.arguments(fourstream.read_column(REPO / "examples" / "tropical_rain.col"))

    def tb(freq, angle):
        r = fourstream.column(**args, channels=[freq], angle=angle)
        return float(r["tb_v"][0]), float(r["tb_h"][0])

    # GMI 183.31+-7V at 49.2 deg: the two sidebands 176.31 and 190.31 GHz
    gmi = sensors.get("gmi").channel("183.31+-7V")
    lo, hi = tb(176.31, 49.2), tb(190.31, 49.2)
    by_hand = (lo[0] + hi[0]) / 2
    got = _channel_tb(fourstream, args, gmi, gmi.incidence)
    assert got == pytest.approx(by_hand, abs=1e-4)
    # the centre alone is another number: the sidebands matter
    assert abs(tb(183.31, 49.2)[0] - by_hand) > 1.0
    # and the program's own double-sideband channel agrees (float rounding of
    # the sideband frequencies aside)
    own = fourstream.column(**args, channels=[(183.31, 7.0)], angle=49.2)
    assert float(own["tb_v"][0]) == pytest.approx(by_hand, abs=1e-3)

    # ATMS-12, QH, quadruple sideband 57.290344 -+ 0.3222 -+ 0.048 GHz, at a
    # zenith angle of 40 deg from 824 km
    atms = sensors.get("atms").channel("ATMS-12")
    four = [tb(f, 40.0) for f in (56.920144, 57.016144, 57.564544, 57.660544)]
    v = sum(t[0] for t in four) / 4
    h = sum(t[1] for t in four) / 4
    a = math.asin(6371.0 / (6371.0 + 824.0) * math.sin(math.radians(40.0)))
    by_hand = v * math.sin(a) ** 2 + h * math.cos(a) ** 2
    assert _channel_tb(fourstream, args, atms, 40.0) == pytest.approx(by_hand, abs=1e-4)
    assert abs(tb(57.290344, 40.0)[1] - by_hand) > 1.0


# ---------------------------------------------------------------------------
# Hostile sensor files: bounded before parsing

HOSTILE = [
    ("dotted key", "x" + ".a" * 100_000 + " = 1\n", "more than 16 dotted parts"),
    ("quoted dotted key", '"a".' * 50_000 + "b = 1\n", "more than 16 dotted parts"),
    ("dotted table header", "[" + "a." * 50_000 + "b]\n", "more than 16 dotted parts"),
    ("nested arrays", "x = " + "[" * 100_000 + "]" * 100_000 + "\n", "nested more than 16 deep"),
    ("nested inline tables", "x = " + "{a = " * 30_000 + "1" + "}" * 30_000 + "\n", "nested more than 16 deep"),
    ("many keys", "".join(f"k{i} = 1\n" for i in range(20_000)), "more than 10000 keys"),
]


@pytest.mark.parametrize("kind, body, fragment", HOSTILE, ids=[h[0] for h in HOSTILE])
def test_hostile_sensor_files_are_refused_in_bounded_memory(tmp_path, kind, body, fragment):
    import subprocess
    import sys
    path = tmp_path / "hostile.toml"
    path.write_text(HEAD + body)
    assert path.stat().st_size <= sensors.MAX_FILE_BYTES
    # In a subprocess whose address space is limited: the refusal, and the peak memory it took.
    code = (
        "import resource, sys\n"
        "resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))\n"
        "from fourstream.sensors import Sensor\n"
        "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
        "try:\n"
        f"    Sensor.from_file({str(path)!r})\n"
        "    print('accepted')\n"
        "except ValueError as e:\n"
        "    print('refused', e)\n"
        "print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)\n")
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert lines[0].startswith(f"refused {path}: not a sensor file: ") and fragment in lines[0], r.stdout
    assert int(lines[1]) < 64 * 1024, f"{kind}: peak memory grew by {int(lines[1]) // 1024} MiB"


@pytest.mark.parametrize("extra", [
    'description = "a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p.q.r.s [[[[[[[[[[[[[[[[[[ {{{{{{{{{{{{{{{{{{"\n',
    "# a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p.q.r.s [[[[[[[[[[[[[[[[[[[[\n",
    "altitude_km = 8.35e2  # " + "1.5, " * 40 + "\n",
])
def test_sensor_file_bounds_leave_strings_comments_and_numbers_alone(tmp_path, extra):
    path = tmp_path / "ok.toml"
    path.write_text(HEAD + extra + '[[channel]]\nname="a"\nfrequency=89.0\npassband=[' +
                    ", ".join(["-0.1", "0.1"] * 20) + "]\n")
    assert Sensor.from_file(path).channels[0].frequency == 89.0


def test_an_unknown_sensor_is_a_value_error_and_a_key_error():
    for exc in (ValueError, KeyError):
        with pytest.raises(exc, match="unknown sensor 'nosuch'; known sensors: gmi"):
            sensors.get("nosuch")
    with pytest.raises(ValueError) as e:
        sensors.get(["gmi"])
    assert str(e.value).startswith("unknown sensor ['gmi']")
