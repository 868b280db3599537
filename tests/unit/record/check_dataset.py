#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Opens the records of a plan as one dataset with xarray and h5netcdf, readers of their own,
as docs/run-record.md shows: no conversion, no phony dimensions. Checks the shapes, the
coordinates (run, channel, time, the points' labels and positions) and the units, the groups
of one record, and the campaign file.

Usage: check_dataset.py WRITER
WRITER is the write_campaign_records helper: it writes the records of a three-point plan
and the campaign file into a folder.
Exits 77 (skipped) when xarray or h5netcdf cannot be imported.
"""
import glob
import os
import subprocess
import sys
import tempfile

try:
    import h5netcdf  # noqa: F401
    import numpy as np
    import xarray as xr
except ImportError as error:
    print(f"SKIP: {sys.executable} cannot import xarray and h5netcdf ({error}); "
          "install python3-xarray and python3-h5netcdf (KORVANE_EXTRA=1 scripts/install-deps.sh)")
    sys.exit(77)

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def main():
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([sys.argv[1], folder], check=True)
        files = sorted(glob.glob(os.path.join(folder, "trav_[0-9]*.h5")))
        check(len(files) == 3, f"three records, found {files}")

        # The recipe of the documentation, as it stands there.
        ds = xr.open_mfdataset(files, engine="h5netcdf", combine="nested", concat_dim="run")
        check(ds.sizes["run"] == 3, f"runs: {dict(ds.sizes)}")
        check(ds.sizes["channel"] == 2, f"channels: {dict(ds.sizes)}")
        check(ds.sizes["time"] == 100, f"time: {dict(ds.sizes)}")
        check(list(ds["run"].values) == [1, 2, 3], f"run coordinate {ds['run'].values}")
        check(list(ds["channel"].values) == [1, 2], f"channel coordinate {ds['channel'].values}")
        check(ds["scaled"].dims == ("run", "time", "channel"), f"scaled dims {ds['scaled'].dims}")
        check(ds["counts"].dims == ("run", "time", "channel"), f"counts dims {ds['counts'].dims}")
        for name in ("point_label", "y", "x", "z"):
            check(name in ds.coords, f"{name} is not a coordinate: {list(ds.coords)}")
        check(list(ds["point_label"].values) == ["y=0mm", "y=5mm", "y=12.5mm"],
              f"labels {ds['point_label'].values}")
        check(np.allclose(ds["y"].values, [0.0, 5.0, 12.5]), f"y {ds['y'].values}")
        check(ds["y"].attrs.get("units") == "mm", f"y units {ds['y'].attrs}")
        check(ds["time"].attrs.get("units") == "s", f"time units {ds['time'].attrs}")
        check(np.allclose(ds["time"].values[:3], [0.0, 0.02, 0.04]), f"time {ds['time'].values[:3]}")
        for name in ds.variables:
            check("long_name" in ds[name].attrs or ds[name].dtype.kind in "OU",
                  f"{name} has no long_name")
        check(ds.attrs.get("Conventions") == "CF-1.8", f"Conventions {ds.attrs.get('Conventions')}")
        check(len(ds.attrs.get("plan_sha256", "")) == 64, "plan_sha256")

        # The turbulence-intensity profile of the documentation's recipe.
        ti = ds["scaled"].std("time", ddof=1) / abs(ds["scaled"].mean("time"))
        profile = ti.sel(channel=1).swap_dims(run="y")
        check(profile.dims == ("y",), f"profile dims {profile.dims}")
        check(np.all(np.isfinite(profile.values)), f"profile {profile.values}")

        # A group of one record, with its own channel dimension.
        one = xr.open_dataset(files[0], engine="h5netcdf", group="analysis")
        check(one["density"].dims == ("frequency", "channel"), f"density dims {one['density'].dims}")
        check(one["autocorrelation"].dims == ("lag", "channel"), f"acf dims {one['autocorrelation'].dims}")
        check(one["frequency"].attrs.get("units") == "Hz", "frequency units")
        check(one["lag"].attrs.get("units") == "s", "lag units")
        check(one["mean"].dims == ("channel",), f"mean dims {one['mean'].dims}")
        vel = xr.open_dataset(files[0], engine="h5netcdf", group="velocity")
        check(vel["velocity"].dims == ("time", "channel"), f"velocity dims {vel['velocity'].dims}")
        check(vel.sizes["channel"] == 1, f"velocity channels {dict(vel.sizes)}")
        check(vel["velocity"].attrs.get("units") == "m s-1", "velocity units")
        check(vel["dissipation_isotropic"].attrs.get("units") == "m2 s-3", "dissipation units")
        summary = xr.open_dataset(files[0], engine="h5netcdf", group="summary")
        check(summary["average"].dims == ("channel",), f"summary dims {summary['average'].dims}")

        # The campaign file: per run and channel, labels and positions as coordinates.
        campaign = glob.glob(os.path.join(folder, "trav_campaign_*.h5"))
        check(len(campaign) == 1, f"campaign file {campaign}")
        if campaign:
            c = xr.open_dataset(campaign[0], engine="h5netcdf")
            check(c["turbulence_intensity"].dims == ("run", "channel"),
                  f"campaign dims {c['turbulence_intensity'].dims}")
            check(list(c["run"].values) == [1, 2, 3], f"campaign runs {c['run'].values}")
            check(list(c["point_label"].values) == ["y=0mm", "y=5mm", "y=12.5mm"],
                  f"campaign labels {c['point_label'].values}")
            check(np.allclose(c["y"].values, [0.0, 5.0, 12.5]), f"campaign y {c['y'].values}")
            check("y" in c.coords, f"y is not a coordinate of the campaign: {list(c.coords)}")
            check(np.allclose(c["turbulence_intensity"].sel(channel=1).values, ti.sel(channel=1).values),
                  "campaign intensity is the records' own")
            # The pooled figures of a point that converges, per run; NaN and 0 for the others.
            check(c["converge_state"].dims == ("run",), f"converge dims {c['converge_state'].dims}")
            check(list(c["converge_state"].values) == [0, 0, 2], f"states {c['converge_state'].values}")
            check(c["converge_state"].attrs.get("flag_meanings") ==
                  "not_converging going_on converged max_reached", "flag meanings")
            check(list(c["converge_quantity"].values) == ["", "", "ch1"], "converge quantity")
            pooled = c["pooled_standard_error_percent"].values
            check(np.isnan(pooled[0]) and pooled[2] == 0.4, f"pooled percent {pooled}")
            check(c["pooled_standard_error_percent"].attrs.get("units") == "%", "percent units")
    if failures:
        for f in failures:
            print("FAIL:", f)
        sys.exit(1)
    print("xarray opens the plan's records and the campaign file as datasets")


if __name__ == "__main__":
    main()
