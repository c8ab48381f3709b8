"""The sensors of the catalogue as the package built them in code before they became the
sensor files of fourstream/data/sensors: the reference those files must reproduce exactly
(test_sensors.py)."""

from fourstream.sensors import Channel, Sensor


def _gmi() -> Sensor:
    alt = 407.0
    lo, hi = 52.8, 49.2

    def ch(freq, pol, inc, offsets=()):
        label = f"{freq:g}" + (f"+-{offsets[0]:g}" if offsets else "") + pol
        return Channel(label, freq, offsets, pol, incidence=inc, altitude_km=alt)

    channels = (
        ch(10.65, "V", lo), ch(10.65, "H", lo),
        ch(18.7, "V", lo), ch(18.7, "H", lo),
        ch(23.8, "V", lo),
        ch(36.64, "V", lo), ch(36.64, "H", lo),
        ch(89.0, "V", lo), ch(89.0, "H", lo),
        ch(166.0, "V", hi), ch(166.0, "H", hi),
        ch(183.31, "V", hi, (3.0,)), ch(183.31, "V", hi, (7.0,)),
    )
    return Sensor(
        name="GMI", kind="conical", channels=channels, altitude_km=alt,
        description=(
            "GPM Microwave Imager (GPM Core Observatory), conical scan, 13 "
            "channels. Channel table: NOAA STAR MiRS 'GPM GMI Overview' "
            "(frequencies, bandwidths, polarisations; it rounds 36.64 GHz to "
            "36.5) and the channel labels of the GPM 1C-GMI product (36.64 "
            "GHz, 166.0 GHz, 183.31+/-3 and +/-7 GHz V). Earth incidence 52.8 "
            "deg for 10-89 GHz (NASA GPM) and 49.2 deg for 166 and 183 GHz "
            "(measured in GPM 1C-GMI data, GMAO, JCSDA/crtm issue 19); orbit "
            "about 407 km."))


def _amsr2() -> Sensor:
    alt = 700.0
    inc = 55.0
    channels = tuple(
        Channel(f"{freq:g}{pol}", freq, (), pol, incidence=inc, altitude_km=alt)
        for freq in (6.925, 7.3, 10.65, 18.7, 23.8, 36.5, 89.0) for pol in "VH")
    return Sensor(
        name="AMSR2", kind="conical", channels=channels, altitude_km=alt,
        description=(
            "Advanced Microwave Scanning Radiometer 2 (GCOM-W1), conical scan, "
            "14 channels: 6.925, 7.3, 10.65, 18.7, 23.8, 36.5 and 89.0 GHz, "
            "each V and H. Channel table: NOAA STAR MiRS 'GCOM-W1/AMSR2 "
            "Overview' (JAXA GCOM-W1): nominal incidence 55 deg, about 700 km. "
            "The two 89 GHz feeds (A, B) are one channel here."))


def _mhs() -> Sensor:
    alt = 870.0
    table = ((89.0, (), "QV"), (157.0, (), "QV"), (183.311, (1.0,), "QH"),
             (183.311, (3.0,), "QH"), (190.311, (), "QV"))
    channels = tuple(Channel(f"MHS-{i}", f, o, p, altitude_km=alt)
                     for i, (f, o, p) in enumerate(table, start=1))
    return Sensor(
        name="MHS", kind="cross-track", channels=channels, altitude_km=alt,
        max_scan_angle=49.44444, beam_positions=90,
        description=(
            "Microwave Humidity Sounder (NOAA-18/19, Metop), cross-track "
            "scan, 5 channels MHS-1 .. MHS-5: 89.0 QV, 157.0 QV, 183.311+/-1 "
            "QH, 183.311+/-3 QH, 190.311 QV. Channel table: WMO OSCAR "
            "'Instrument: MHS' (radiometric characteristics, polarisation at "
            "nadir); scan +/-49.44444 deg in 90 positions from the "
            "870 km nominal orbit (NOAA OSPO 'MHS Overview')."))


def _atms() -> Sensor:
    alt = 824.0
    fo = 57.290344
    table = (
        (23.8, (), "QV"), (31.4, (), "QV"), (50.3, (), "QH"), (51.76, (), "QH"),
        (52.8, (), "QH"), (53.596, (0.115,), "QH"), (54.4, (), "QH"),
        (54.94, (), "QH"), (55.5, (), "QH"), (fo, (), "QH"),
        (fo, (0.217,), "QH"), (fo, (0.3222, 0.048), "QH"),
        (fo, (0.3222, 0.022), "QH"), (fo, (0.3222, 0.010), "QH"),
        (fo, (0.3222, 0.0045), "QH"), (88.2, (), "QV"), (165.5, (), "QH"),
        (183.31, (7.0,), "QH"), (183.31, (4.5,), "QH"), (183.31, (3.0,), "QH"),
        (183.31, (1.8,), "QH"), (183.31, (1.0,), "QH"),
    )
    channels = tuple(Channel(f"ATMS-{i}", f, o, p, altitude_km=alt)
                     for i, (f, o, p) in enumerate(table, start=1))
    return Sensor(
        name="ATMS", kind="cross-track", channels=channels, altitude_km=alt,
        max_scan_angle=52.725, beam_positions=96,
        description=(
            "Advanced Technology Microwave Sounder (Suomi NPP, NOAA-20/21), "
            "cross-track scan, 22 channels ATMS-1 .. ATMS-22. Channel table: "
            "NOAA STAR JPSS ATMS page, TDR/SDR channel table (QV for 1, 2, 16; QH "
            "otherwise) and NOAA STAR MiRS 'NPOESS ATMS Overview' (88.2, "
            "165.5, 183.31 +/-7, 4.5, 3, 1.8, 1.0 GHz); the 57.290344 GHz "
            "channels 10-15 carry the AMSU-A sideband offsets (+/-0.217; "
            "+/-0.3222 +/-0.048, 0.022, 0.010, 0.0045 GHz; NOAA KLM User's "
            "Guide, AMSU-A). 96 beam positions 1.11 deg apart, so +/-52.725 "
            "deg; 824 km orbit (NOAA STAR reprocessed ATMS SDR record)."))


BUILT_IN_CODE = {"gmi": _gmi, "amsr2": _amsr2, "mhs": _mhs, "atms": _atms}
