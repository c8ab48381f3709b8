"""Radiometer channels and a catalogue of real instruments.

A :class:`Channel` says which monochromatic frequencies make up a channel
(centre, sideband offsets, optional passband points; the channel's
brightness temperature is their plain mean) and how the vertically and
horizontally polarised brightness temperatures combine into what the
instrument measures (V, H, or the quasi-vertical / quasi-horizontal mixture
of a cross-track scanner).  A :class:`Sensor` groups the channels of one
instrument with its view geometry.  ``get("gmi")`` returns an instrument of
the catalogue (the sensor files in ``data/sensors``, one per instrument);
:meth:`Sensor.from_file` reads a user's own instrument from a small TOML file
of the same form.
"""

from __future__ import annotations

import math
import numbers
import os
import re
import tomllib
from dataclasses import dataclass, field
from typing import Any

import numpy as np
from numpy.typing import ArrayLike

from . import _limits

__all__ = ["Channel", "Sensor", "UnknownSensor", "get", "catalogue", "CATALOGUE", "POLARIZATIONS", "KINDS",
           "EARTH_RADIUS_KM", "MAX_FILE_BYTES", "scan_angle"]

#: Polarisations a channel may have.  QV / QH: quasi-vertical and
#: quasi-horizontal, the mixtures measured by a cross-track scanner.
POLARIZATIONS = ("V", "H", "QV", "QH")

#: Scan geometries of a sensor.
KINDS = ("conical", "cross-track")

#: Mean Earth radius used to turn a zenith angle at the surface into the
#: scan angle at the satellite, km.
EARTH_RADIUS_KM = 6371.0

#: Largest sensor file :meth:`Sensor.from_file` reads, bytes.
MAX_FILE_BYTES = 1 << 20

#: Bounds on the structure of a sensor file, checked before it is parsed: the TOML parser's
#: cost grows with the square of a dotted key's parts (``x.a.a.a... = 1``) and its recursion
#: with the nesting of arrays and tables, so that a small file could take all memory or the
#: stack. A sensor file needs a few levels, short keys and a few hundred values.
MAX_NESTING = 16            # depth of nested arrays and inline tables
MAX_KEY_PARTS = 16          # parts of one dotted key or table header
MAX_KEYS = 10000            # key/value pairs and table headers in the file


# A TOML value token whose dots are not key separators: a number or a date-time.
_NUMBER_TOKEN = re.compile(r"[+-]?(?:inf|nan|(?:\d[\d_]*)?(?:\.\d[\d_]*)?(?:[eE][+-]?\d[\d_]*)?)")
_DATETIME_TOKEN = re.compile(r"(?:\d{4}-\d{2}-\d{2}(?:[Tt]\d{2}:\d{2}:\d{2}(?:\.\d+)?)?"
                             r"|\d{2}:\d{2}:\d{2}(?:\.\d+)?)(?:[Zz]|[+-]\d{2}:\d{2})?")


def _structure_problem(text: str) -> str | None:
    """What makes ``text`` too deep or too large to parse safely, or None. A scan outside
    strings and comments: the nesting of [ and {, the dots of each line's keys (dotted keys
    lie on one line; the dots of numbers and date-times do not count) and the '=' signs."""
    depth = deepest = keys = 0
    line_dots = 0
    i, n = 0, len(text)
    token_start = None

    def end_token(end: int) -> int:
        tok = text[token_start:end]
        if "." not in tok or _NUMBER_TOKEN.fullmatch(tok) or _DATETIME_TOKEN.fullmatch(tok):
            return 0
        return tok.count(".")

    while i < n:
        c = text[i]
        bare = c.isalnum() or c in "_-+.:"
        if bare:
            if token_start is None:
                token_start = i
            i += 1
            continue
        if token_start is not None:
            line_dots += end_token(i)
            token_start = None
        if c in "\"'":
            quote = text[i:i + 3] if text[i:i + 3] in ('"""', "'''") else c
            j = i + len(quote)
            while j < n and text[j:j + len(quote)] != quote:
                j += 2 if (c == '"' and text[j] == "\\") else 1
            i = j + len(quote)
            continue
        if c == "#":
            j = text.find("\n", i)
            i = n if j < 0 else j
            continue
        if c == "\n":
            line_dots = 0
        elif c in "[{":
            depth += 1
            deepest = max(deepest, depth)
            if deepest > MAX_NESTING:
                return f"arrays or tables nested more than {MAX_NESTING} deep"
        elif c in "]}":
            depth = max(depth - 1, 0)
        elif c == "=":
            keys += 1
            if keys > MAX_KEYS:
                return f"more than {MAX_KEYS} keys"
        if line_dots >= MAX_KEY_PARTS:
            return f"a key of more than {MAX_KEY_PARTS} dotted parts"
        i += 1
    if token_start is not None:
        line_dots += end_token(n)
    if line_dots >= MAX_KEY_PARTS:
        return f"a key of more than {MAX_KEY_PARTS} dotted parts"
    return None


def _is_number(value: Any) -> bool:
    """True for an int or float (a bool is not a number here)."""
    return isinstance(value, numbers.Real) and not isinstance(value, (bool, np.bool_))


def _finite(value: Any) -> bool:
    return _is_number(value) and math.isfinite(value)


def _sideband_centres(frequency: float, offsets: tuple) -> tuple:
    """The centres of a channel's sidebands, GHz, lowest first."""
    if not offsets:
        return (frequency,)
    if len(offsets) == 1:
        (o1,) = offsets
        return (frequency - o1, frequency + o1)
    o1, o2 = offsets
    return (frequency - o1 - o2, frequency - o1 + o2,
            frequency + o1 - o2, frequency + o1 + o2)


def _channel_problem(frequency: Any, offsets: tuple, polarization: Any,
                     passband: tuple, incidence: Any,
                     altitude_km: Any) -> str | None:
    """What is wrong with these channel values ("key: value ..."), or None."""
    if not _finite(frequency) or frequency <= 0:
        return f"frequency: {frequency!r} GHz is not a positive number"
    if len(offsets) > 2:
        return (f"offsets: {list(offsets)!r} has {len(offsets)} values; a channel "
                "has none (single), one (double sideband) or two (quadruple)")
    for o in offsets:
        if not _finite(o) or o <= 0:
            return f"offsets: {o!r} GHz is not a positive number"
        if o >= frequency:
            return (f"offsets: {o!r} GHz is not below the centre frequency "
                    f"{frequency!r} GHz")
    for p in passband:
        if not _finite(p):
            return f"passband: {p!r} GHz is not a finite number"
    if polarization not in POLARIZATIONS:
        return (f"polarization: {polarization!r} is not one of "
                f"{', '.join(POLARIZATIONS)}")
    if incidence is not None and (not _finite(incidence) or not 0 <= incidence < 90):
        return f"incidence: {incidence!r} degrees is outside 0 .. 90"
    if altitude_km is not None and (not _finite(altitude_km) or altitude_km <= 0):
        return f"altitude_km: {altitude_km!r} is not a positive number"
    band = _limits.TABLE["frequency"]
    for s in _sideband_centres(frequency, offsets):
        for p in passband or (0.0,):
            if not _limits.contains("frequency", s + p):
                return (f"the point {s + p!r} GHz (sideband {s!r}, passband "
                        f"offset {p!r}) is outside {band['range']} GHz")
    return None


def scan_angle(zenith_angle: ArrayLike, altitude_km: float | None) -> np.ndarray:
    """The scan angle at the satellite, degrees, for a zenith angle at the surface.

    A satellite at height h above a spherical Earth of radius R sees a point
    whose local zenith angle is z under the scan angle a (off nadir) with
    sin(a) = R / (R + h) sin(z) (the law of sines in the triangle Earth
    centre, satellite, point).  With ``altitude_km`` None the zenith angle
    is returned (a flat Earth, or a sensor close to the surface).
    Float64 arithmetic; accepts scalars and arrays.
    """
    z = np.radians(np.asarray(zenith_angle, dtype=np.float64))
    if altitude_km is None:
        return np.degrees(z)
    ratio = EARTH_RADIUS_KM / (EARTH_RADIUS_KM + float(altitude_km))
    return np.degrees(np.arcsin(ratio * np.sin(z)))


@dataclass(frozen=True)
class Channel:
    """One radiometer channel.

    Parameters
    ----------
    name : str
        Unique within its sensor, e.g. "89V", "183.31+-7V", "MHS-3".
    frequency : float
        Centre frequency, GHz.
    offsets : tuple of float
        () for a single band; (o1,) for a double-sideband channel at
        frequency -+ o1; (o1, o2) for a quadruple-sideband channel at
        frequency -+ o1 -+ o2.  GHz, each positive and below ``frequency``.
    polarization : {"V", "H", "QV", "QH"}
        What the instrument measures; see :meth:`combine`.
    passband : tuple of float
        Optional offsets, GHz, sampled around each sideband centre (for
        instance -0.5, 0, 0.5 to spread the channel over its bandwidth).
        Empty: each sideband is represented by its centre.
    incidence : float or None
        Nominal zenith angle at the surface of a conical imager, degrees.
    altitude_km : float or None
        Height of the sensor above the surface, km; turns the zenith angle
        into the scan angle for the QV / QH mixing.

    The channel's brightness temperature is the plain (equal-weight) mean
    over :meth:`points`.  Values are checked on construction; a bad one
    raises ValueError naming the channel, the field and the value.
    """

    name: str
    frequency: float
    offsets: tuple = ()
    polarization: str = "V"
    passband: tuple = ()
    incidence: float | None = None
    altitude_km: float | None = None

    def __post_init__(self) -> None:
        if not isinstance(self.name, str) or not self.name.strip():
            raise ValueError(f"channel name {self.name!r} is not a non-empty string")
        offsets = _as_tuple(self.offsets)
        passband = _as_tuple(self.passband)
        pol = self.polarization.upper() if isinstance(self.polarization, str) \
            else self.polarization
        problem = _channel_problem(self.frequency, offsets, pol, passband,
                                   self.incidence, self.altitude_km)
        if problem is not None:
            raise ValueError(f"channel {self.name!r}: {problem}")
        object.__setattr__(self, "frequency", float(self.frequency))
        object.__setattr__(self, "offsets", tuple(float(o) for o in offsets))
        object.__setattr__(self, "passband", tuple(float(p) for p in passband))
        object.__setattr__(self, "polarization", pol)
        if self.incidence is not None:
            object.__setattr__(self, "incidence", float(self.incidence))
        if self.altitude_km is not None:
            object.__setattr__(self, "altitude_km", float(self.altitude_km))

    def sidebands(self) -> tuple[float, ...]:
        """The centres of the channel's sidebands, GHz, lowest first."""
        return _sideband_centres(self.frequency, self.offsets)

    def points(self) -> tuple[float, ...]:
        """Every monochromatic frequency (GHz) whose plain mean is the channel's TB.

        Single band: (f,); double sideband: (f-o1, f+o1); quadruple:
        (f-o1-o2, f-o1+o2, f+o1-o2, f+o1+o2); with passband offsets p_k each
        sideband centre s becomes s+p_1, s+p_2, ... (in that order).
        Computed in float64.
        """
        centres = self.sidebands()
        if not self.passband:
            return centres
        return tuple(s + p for s in centres for p in self.passband)

    def combine(self, tb_v: ArrayLike, tb_h: ArrayLike, zenith_angle: ArrayLike | None = None, *,
                altitude_km: float | None = None) -> np.ndarray:
        """The channel's brightness temperature from TB_V and TB_H.

        Parameters
        ----------
        tb_v, tb_h : array_like
            Vertically and horizontally polarised TB (K), already averaged
            over :meth:`points`.
        zenith_angle : array_like or None
            Zenith angle at the surface, degrees (the model's viewing
            angle).  Needed for QV and QH only.
        altitude_km : float, optional
            Overrides the channel's ``altitude_km``.

        Returns
        -------
        numpy.ndarray, float32
            Shaped like tb_v, tb_h and zenith_angle broadcast together.
            V: tb_v; H: tb_h.  QV and QH, for a cross-track scanner whose
            polarisation vector turns with the scan angle a:

                QV = TB_V cos^2(a) + TB_H sin^2(a)
                QH = TB_V sin^2(a) + TB_H cos^2(a)

            with sin(a) = R / (R + h) sin(zenith) (:func:`scan_angle`);
            without an altitude a is the zenith angle itself.  The
            arguments broadcast against each other; arithmetic in float64.

        Notes
        -----
        A cross-track scanner keeps its feed polarisation while the
        reflector turns, so the polarisation vector at the ground turns with
        the scan angle (NOAA STAR MiRS: "ATMS measures an angle-dependent
        combination of vertical and horizontal polarization"; the ATMS and
        MHS channel tables give QV or QH, the polarisation near nadir).  A
        linear receiver turned by a from the vertical sees the cos^2 / sin^2
        mixture above (the third Stokes component, zero over a surface
        without azimuthal structure, left out).  The angle is the one at the
        satellite, where the reflector turns, hence the altitude.
        """
        v = np.asarray(tb_v, dtype=np.float64)
        h = np.asarray(tb_h, dtype=np.float64)
        if self.polarization in ("V", "H"):
            parts = [v, h] if zenith_angle is None else [v, h, np.asarray(zenith_angle)]
            shape = np.broadcast_shapes(*(p.shape for p in parts))
            return np.array(np.broadcast_to(v if self.polarization == "V" else h, shape),
                            dtype=np.float32)
        if zenith_angle is None:
            raise ValueError(f"channel {self.name!r}: polarization "
                             f"{self.polarization} needs the zenith angle")
        alt = self.altitude_km if altitude_km is None else altitude_km
        z = np.radians(np.asarray(zenith_angle, dtype=np.float64))
        ratio = 1.0 if alt is None else EARTH_RADIUS_KM / (EARTH_RADIUS_KM + alt)
        sin2 = (ratio * np.sin(z)) ** 2
        cos2 = 1.0 - sin2
        if self.polarization == "QV":
            tb = v * cos2 + h * sin2
        else:
            tb = v * sin2 + h * cos2
        return np.asarray(tb, dtype=np.float32)


def _as_tuple(value: Any) -> tuple:
    """A tuple from a tuple, list or 1-D array; a scalar becomes a 1-tuple."""
    if isinstance(value, tuple):
        return value
    if isinstance(value, (list, np.ndarray)):
        return tuple(np.asarray(value).ravel().tolist())
    return (value,)


@dataclass(frozen=True)
class Sensor:
    """A radiometer: its channels and view geometry.

    Parameters
    ----------
    name : str
    kind : {"conical", "cross-track"}
    channels : tuple of Channel
        Names unique; a conical sensor's channels each have an incidence.
    altitude_km : float or None
        Nominal height above the surface, km.
    max_scan_angle : float or None
        Largest scan angle off nadir of a cross-track scanner, degrees.
    description : str
        What the instrument is and where its channel table comes from.
    beam_positions : int or None
        Number of fields of view along one cross-track scan line.
    """

    name: str
    kind: str
    channels: tuple
    altitude_km: float | None = None
    max_scan_angle: float | None = None
    description: str = ""
    beam_positions: int | None = field(default=None)

    def __post_init__(self) -> None:
        if not isinstance(self.name, str) or not self.name.strip():
            raise ValueError(f"sensor name {self.name!r} is not a non-empty string")
        if self.kind not in KINDS:
            raise ValueError(f"sensor {self.name!r}: kind: {self.kind!r} is not one "
                             f"of {', '.join(KINDS)}")
        channels = tuple(self.channels)
        if not channels:
            raise ValueError(f"sensor {self.name!r}: no channels")
        seen: dict[str, int] = {}
        for i, ch in enumerate(channels):
            if not isinstance(ch, Channel):
                raise ValueError(f"sensor {self.name!r}: channel {i} is a "
                                 f"{type(ch).__name__}, not a Channel")
            if ch.name in seen:
                raise ValueError(f"sensor {self.name!r}: channel {i}: name "
                                 f"{ch.name!r} repeats channel {seen[ch.name]}")
            seen[ch.name] = i
            if self.kind == "conical" and ch.incidence is None:
                raise ValueError(f"sensor {self.name!r}: channel {ch.name!r}: a "
                                 "conical sensor's channel needs an incidence")
        if self.altitude_km is not None and (not _finite(self.altitude_km)
                                             or self.altitude_km <= 0):
            raise ValueError(f"sensor {self.name!r}: altitude_km: "
                             f"{self.altitude_km!r} is not a positive number")
        if self.max_scan_angle is not None and (
                not _finite(self.max_scan_angle) or not 0 < self.max_scan_angle < 90):
            raise ValueError(f"sensor {self.name!r}: max_scan_angle: "
                             f"{self.max_scan_angle!r} degrees is outside 0 .. 90")
        if self.beam_positions is not None and (
                not isinstance(self.beam_positions, int)
                or isinstance(self.beam_positions, bool) or self.beam_positions < 1):
            raise ValueError(f"sensor {self.name!r}: beam_positions: "
                             f"{self.beam_positions!r} is not a positive integer")
        object.__setattr__(self, "channels", channels)

    def channel(self, name: str) -> Channel:
        """The channel called ``name``; KeyError listing the names otherwise."""
        for ch in self.channels:
            if ch.name == name:
                return ch
        raise KeyError(f"sensor {self.name!r} has no channel {name!r}; its channels: "
                       f"{', '.join(c.name for c in self.channels)}")

    def scan_angles(self) -> np.ndarray:
        """Scan angles (degrees) of the beam positions of a cross-track scanner.

        Evenly spaced from -max_scan_angle to +max_scan_angle; needs
        ``max_scan_angle`` and ``beam_positions``.
        """
        if self.max_scan_angle is None or self.beam_positions is None:
            raise ValueError(f"sensor {self.name!r} has no max_scan_angle and "
                             "beam_positions")
        return np.linspace(-self.max_scan_angle, self.max_scan_angle,
                           self.beam_positions)

    def zenith_angles(self) -> np.ndarray:
        """Zenith angles at the surface (degrees) of :meth:`scan_angles`.

        The inverse of :func:`scan_angle`: sin(z) = (R + h) / R sin(a).
        Needs ``altitude_km``.
        """
        if self.altitude_km is None:
            raise ValueError(f"sensor {self.name!r} has no altitude_km")
        a = np.radians(self.scan_angles())
        ratio = (EARTH_RADIUS_KM + self.altitude_km) / EARTH_RADIUS_KM
        return np.degrees(np.arcsin(ratio * np.sin(a)))

    @classmethod
    def from_file(cls, path: str | os.PathLike) -> "Sensor":
        """Read a sensor from a TOML file (at most 1 MiB).

        The file's top level holds ``name`` and ``kind`` (required),
        ``altitude_km``, ``max_scan_angle``, ``beam_positions`` and
        ``description`` (optional), and one ``[[channel]]`` table per channel
        with ``name`` and ``frequency`` (required), ``offsets``,
        ``polarization`` (default "V"), ``passband`` and ``incidence``
        (optional).  Each channel takes the sensor's ``altitude_km``.  Any
        other key, a missing or ill-typed value, a bad number, an unknown
        polarisation or a repeated channel name raises ValueError naming the
        file, the channel (index from 1 and name), the key and the value.
        """
        return _read_sensor_file(path)

    def to_toml(self) -> str:
        """The sensor as the text of a sensor file (see :meth:`from_file`).

        Reading the text back gives an equal Sensor.  ValueError when a
        channel's ``altitude_km`` differs from the sensor's (a file holds
        one altitude for all channels).
        """
        lines = [f"name = {_toml_string(self.name)}", f"kind = {_toml_string(self.kind)}"]
        if self.altitude_km is not None:
            lines.append(f"altitude_km = {self.altitude_km!r}")
        if self.max_scan_angle is not None:
            lines.append(f"max_scan_angle = {self.max_scan_angle!r}")
        if self.beam_positions is not None:
            lines.append(f"beam_positions = {self.beam_positions!r}")
        lines.append(f"description = {_toml_string(self.description)}")
        for ch in self.channels:
            if ch.altitude_km != self.altitude_km:
                raise ValueError(f"sensor {self.name!r}: channel {ch.name!r}: altitude_km "
                                 f"{ch.altitude_km!r} is not the sensor's "
                                 f"{self.altitude_km!r}")
            lines += ["", "[[channel]]", f"name = {_toml_string(ch.name)}",
                      f"frequency = {ch.frequency!r}"]
            if ch.offsets:
                lines.append(f"offsets = [{', '.join(repr(o) for o in ch.offsets)}]")
            if ch.passband:
                lines.append(f"passband = [{', '.join(repr(q) for q in ch.passband)}]")
            lines.append(f"polarization = {_toml_string(ch.polarization)}")
            if ch.incidence is not None:
                lines.append(f"incidence = {ch.incidence!r}")
        return "\n".join(lines) + "\n"


# ---------------------------------------------------------------------------
# Sensor files

_TOP_KEYS = {"name", "kind", "altitude_km", "max_scan_angle", "beam_positions",
             "description", "channel"}
_CHANNEL_KEYS = {"name", "frequency", "offsets", "polarization", "passband",
                 "incidence"}


def _toml_string(text: str) -> str:
    """A TOML basic string holding ``text``."""
    out = []
    for c in text:
        if c in '"\\':
            out.append("\\" + c)
        elif ord(c) < 0x20 or ord(c) == 0x7F:
            out.append(f"\\u{ord(c):04X}")
        else:
            out.append(c)
    return '"' + "".join(out) + '"'


def _read_sensor_file(path: str | os.PathLike) -> Sensor:
    where = os.fspath(path)
    with open(where, "rb") as f:
        raw = f.read(MAX_FILE_BYTES + 1)
    if len(raw) > MAX_FILE_BYTES:
        raise ValueError(f"{where}: larger than {MAX_FILE_BYTES} bytes; a sensor "
                         "file is small")
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as err:
        raise ValueError(f"{where}: not UTF-8 text (byte {err.start})") from None
    problem = _structure_problem(text)
    if problem is not None:
        raise ValueError(f"{where}: not a sensor file: {problem}")
    try:
        doc = tomllib.loads(text)
    except tomllib.TOMLDecodeError as err:
        raise ValueError(f"{where}: not a valid TOML file: {err}") from None

    def fail(msg: str) -> ValueError:
        return ValueError(f"{where}: {msg}")

    for key in doc:
        if key not in _TOP_KEYS:
            raise fail(f"unknown key {key!r} (known: {', '.join(sorted(_TOP_KEYS))})")
    for key in ("name", "kind"):
        if key not in doc:
            raise fail(f"missing key {key!r}")
    for key in ("name", "kind", "description"):
        if key in doc and not isinstance(doc[key], str):
            raise fail(f"{key}: {doc[key]!r} is not a string")
    for key in ("altitude_km", "max_scan_angle"):
        if key in doc and not _is_number(doc[key]):
            raise fail(f"{key}: {doc[key]!r} is not a number")
    if "beam_positions" in doc and (not isinstance(doc["beam_positions"], int)
                                    or isinstance(doc["beam_positions"], bool)):
        raise fail(f"beam_positions: {doc['beam_positions']!r} is not an integer")
    tables = doc.get("channel")
    if not isinstance(tables, list) or not tables or not all(
            isinstance(t, dict) for t in tables):
        raise fail("no [[channel]] tables")
    altitude = doc.get("altitude_km")
    channels = []
    seen: dict[str, int] = {}
    for i, table in enumerate(tables, start=1):
        name = table.get("name")
        label = f"channel {i}" + (f" ({name!r})" if isinstance(name, str) else "")
        for key in table:
            if key not in _CHANNEL_KEYS:
                raise fail(f"{label}: unknown key {key!r} (known: "
                           f"{', '.join(sorted(_CHANNEL_KEYS))})")
        for key in ("name", "frequency"):
            if key not in table:
                raise fail(f"{label}: missing key {key!r}")
        if not isinstance(name, str) or not name.strip():
            raise fail(f"{label}: name: {name!r} is not a non-empty string")
        if name in seen:
            raise fail(f"{label}: name: {name!r} repeats channel {seen[name]}")
        seen[name] = i
        if not _is_number(table["frequency"]):
            raise fail(f"{label}: frequency: {table['frequency']!r} is not a number")
        for key in ("offsets", "passband"):
            value = table.get(key, [])
            if not isinstance(value, list) or not all(_is_number(v) for v in value):
                raise fail(f"{label}: {key}: {value!r} is not a list of numbers")
        if "incidence" in table and not _is_number(table["incidence"]):
            raise fail(f"{label}: incidence: {table['incidence']!r} is not a number")
        pol = table.get("polarization", "V")
        if not isinstance(pol, str):
            raise fail(f"{label}: polarization: {pol!r} is not a string")
        offsets = tuple(table.get("offsets", []))
        passband = tuple(table.get("passband", []))
        problem = _channel_problem(table["frequency"], offsets, pol.upper(),
                                   passband, table.get("incidence"), altitude)
        if problem is not None:
            raise fail(f"{label}: {problem}")
        channels.append(Channel(name=name, frequency=table["frequency"],
                                offsets=offsets, polarization=pol,
                                passband=passband, incidence=table.get("incidence"),
                                altitude_km=altitude))
    try:
        return Sensor(name=doc["name"], kind=doc["kind"], channels=tuple(channels),
                      altitude_km=altitude, max_scan_angle=doc.get("max_scan_angle"),
                      description=doc.get("description", f"read from {where}"),
                      beam_positions=doc.get("beam_positions"))
    except ValueError as err:
        raise fail(str(err)) from None


# ---------------------------------------------------------------------------
# The catalogue: one sensor file per instrument in data/sensors, read when first asked for

#: The sensors of the catalogue, by lower-case name (each ``data/sensors/<name>.toml``).
CATALOGUE = ("gmi", "amsr2", "mhs", "atms")

_CATALOGUE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "sensors")
_CACHE: dict[str, Sensor] = {}


def catalogue() -> dict[str, Sensor]:
    """Every sensor of the catalogue by lower-case name: gmi, amsr2, mhs, atms."""
    return {key: get(key) for key in CATALOGUE}


class UnknownSensor(KeyError, ValueError):
    """A name that is not in the catalogue: a KeyError (a failed look-up) and a ValueError
    (a bad argument of ``simulate``), whose text is the message itself."""

    def __str__(self) -> str:
        return str(self.args[0]) if self.args else ""


def get(name: str) -> Sensor:
    """The catalogue sensor called ``name`` (case-insensitive).

    ``UnknownSensor`` (a KeyError and a ValueError) listing the known names for any other
    name.
    """
    key = name.lower() if isinstance(name, str) else name
    if not isinstance(key, str) or key not in CATALOGUE:
        raise UnknownSensor(f"unknown sensor {name!r}; known sensors: "
                            f"{', '.join(CATALOGUE)}")
    if key not in _CACHE:
        _CACHE[key] = _read_sensor_file(os.path.join(_CATALOGUE_DIR, f"{key}.toml"))
    return _CACHE[key]
