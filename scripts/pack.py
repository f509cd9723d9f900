#!/usr/bin/env python3
"""Packs what scripts/package built and stripped, into dist/:
  scripts/pack.py VERSION LINUX_ARCH SAMPLE WORK STAMP
the two Windows zips, the three Linux tarballs, SHA256SUMS and INSTALL.txt,
and prints their paths. VERSION and LINUX_ARCH name the packages; SAMPLE is
the sample statistics file; WORK holds the manual as text (README-crlf.txt,
README-lf.txt) and the stripped Linux programs (linux-ARCH/); every file
in a package carries the time STAMP (seconds since 1970), so the same
commit packs into the same bytes. Run from the source tree's top."""
import gzip, hashlib, io, os, sys, tarfile, time, zipfile

version, linux_arch, sample, work, stamp = sys.argv[1:]
stamp = int(stamp)

def programs(build_dir, directory=None):
    with open(os.path.join(build_dir, "programs.txt")) as f:
        paths = f.read().split()
    return [os.path.join(directory, os.path.basename(p)) if directory else p for p in paths]

def read(path):
    with open(path, "rb") as f:
        return f.read()

def contents(top, program_paths, crlf):
    # (name in the archive, bytes, executable)
    licence = read("LICENSE")
    manual = read(os.path.join(work, "README-crlf.txt" if crlf else "README-lf.txt"))
    if crlf:
        licence = licence.replace(b"\n", b"\r\n")
    return ([(f"{top}/{os.path.basename(p)}", read(p), True) for p in program_paths]
            + [(f"{top}/LICENSE.txt", licence, False),
               (f"{top}/README.txt", manual, False),
               (f"{top}/gatetally.csv", read(sample), False)])

made = []
for arch, build_dir in (("x64", "build/windows"), ("x86", "build/windows-x86")):
    top = f"gatetally-{version}-windows-{arch}"
    path = f"dist/{top}.zip"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data, _ in contents(top, programs(build_dir), crlf=True):
            z.writestr(zipfile.ZipInfo(name, date_time=time.gmtime(stamp)[:6]), data,
                       zipfile.ZIP_DEFLATED)
    made.append(path)

for arch, build_dir in ((linux_arch, "build/linux"), ("aarch64", "build/linux-aarch64"),
                        ("armhf", "build/linux-armhf")):
    top = f"gatetally-{version}-linux-{arch}"
    path = f"dist/{top}.tar.gz"
    stripped = os.path.join(work, f"linux-{arch}")
    with open(path, "wb") as f, gzip.GzipFile("", "wb", fileobj=f, mtime=stamp) as z, \
            tarfile.open(fileobj=z, mode="w") as t:
        for name, data, executable in contents(top, programs(build_dir, stripped), crlf=False):
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mtime = stamp
            info.mode = 0o755 if executable else 0o644
            info.uname = info.gname = "root"
            t.addfile(info, io.BytesIO(data))
    made.append(path)

with open("dist/SHA256SUMS", "w", newline="\n") as sums:
    for path in made:
        sums.write(f"{hashlib.sha256(read(path)).hexdigest()}  {os.path.basename(path)}\n")

# The manual is inside the packages; what to do before opening one is here,
# beside them.
windows_zip = os.path.basename(made[0])
linux_tarball = os.path.basename(made[2])
kinds = ["64-bit Windows 7 or later", "32-bit Windows 7 or later",
         f"Linux on a PC (uname -m: {'x86_64' if linux_arch == 'x64' else linux_arch})",
         "Linux on ARM, 64-bit system", "Linux on ARM, 32-bit system (ARMv7)"]
width = max(len(os.path.basename(path)) for path in made)
packages = "\n".join(f"  {os.path.basename(path).ljust(width)}  {kind}"
                      for path, kind in zip(made, kinds))
title = f"gatetally {version}: before you install"
note = f"""{title}
{"=" * len(title)}

Take the package for the machine that runs the host:

{packages}

Check that your copy is the one we published. SHA256SUMS beside this file
holds each package's SHA-256 checksum.

Windows, in a command prompt in the folder of the download:

    certutil -hashfile {windows_zip} SHA256

or in PowerShell:

    Get-FileHash {windows_zip}

The long number it prints must be the one on that package's line in
SHA256SUMS (letter case does not matter). The programs are not signed, so
SmartScreen may warn; if the number matches, choose "More info" and "Run
anyway", or unblock the zip in its Properties before you unzip it.

Linux, in the folder of the download:

    sha256sum --ignore-missing -c SHA256SUMS

It must say OK for your package, such as {linux_tarball}.

Then unpack it: README.txt inside tells how to install gatetally, hook it
to door launches and check the installation. Upgrading a host whose doors
may be starting? Do not copy the new programs over the old ones: follow
"Upgrading on Windows" or "Upgrading on Linux" in README.txt, which loses no
launch.
"""
with open("dist/INSTALL.txt", "w", newline="\r\n") as f:
    f.write(note)
for path in made + ["dist/SHA256SUMS", "dist/INSTALL.txt"]:
    print(path)
