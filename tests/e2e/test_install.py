"""cmake --install lays the product out the way the deployment guide says."""

import shutil
import subprocess

import pytest

import harness

EXAMPLE_FILES = ["registry.reg", "subscribe.html", "subscribe-euc.html",
                 "regok.html", "regng.html", "delok.html", "delng.html"]


def test_install_layout(cgi_binary, tmp_path):
    build = harness.build_dir()
    if not (build / "cmake_install.cmake").is_file():
        pytest.skip("%s is not a CMake build folder" % build)
    cmake = shutil.which("cmake")
    prefix = tmp_path / "prefix"
    done = subprocess.run([cmake, "--install", str(build), "--prefix", str(prefix)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    cache = (build / "CMakeCache.txt").read_text()
    libdir = "lib"
    for line in cache.splitlines():
        if line.startswith("CMAKE_INSTALL_LIBDIR:"):
            libdir = line.split("=", 1)[1]
    installed = {str(p.relative_to(prefix)) for p in prefix.rglob("*") if p.is_file()}
    expected = {libdir + "/cgi-bin/porchlight.cgi", "bin/porchlight-jconv",
                "bin/porchlight-check"}
    expected |= {"share/porchlight/" + name for name in EXAMPLE_FILES}
    assert expected <= installed, sorted(installed)
    for program in ("bin/porchlight-jconv", "bin/porchlight-check",
                    libdir + "/cgi-bin/porchlight.cgi"):
        assert (prefix / program).stat().st_mode & 0o111, program
    for name in EXAMPLE_FILES:
        assert ((prefix / "share/porchlight" / name).read_bytes()
                == (harness.REPO_ROOT / "examples" / name).read_bytes())
