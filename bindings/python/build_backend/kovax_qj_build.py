"""A build backend for the kovax_qj package that needs nothing beyond Python itself, so that
`pip install ./bindings/python` works offline in a fresh venv (no setuptools, no wheel).
The package is pure Python: the wheel holds kovax_qj/*.py and its metadata."""

import base64
import hashlib
import os
import zipfile

NAME = "kovax_qj"
VERSION = "1.0.0"
HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DIST_INFO = "%s-%s.dist-info" % (NAME, VERSION)
TAG = "py3-none-any"


def _metadata():
    with open(os.path.join(HERE, "README.md")) as f:
        readme = f.read()
    return ("Metadata-Version: 2.1\nName: %s\nVersion: %s\n"
            "Summary: Python access to the kovax_qj contactless card reader library\n"
            "Requires-Python: >=3.8\nDescription-Content-Type: text/markdown\n\n%s"
            % (NAME, VERSION, readme))


def _files():
    package = os.path.join(HERE, NAME)
    for name in sorted(os.listdir(package)):
        if name.endswith(".py"):
            with open(os.path.join(package, name), "rb") as f:
                yield "%s/%s" % (NAME, name), f.read()


def _record_line(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (path, digest, len(data))


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    target = os.path.join(metadata_directory, DIST_INFO)
    os.makedirs(target, exist_ok=True)
    with open(os.path.join(target, "METADATA"), "w") as f:
        f.write(_metadata())
    return DIST_INFO


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    name = "%s-%s-%s.whl" % (NAME, VERSION, TAG)
    entries = list(_files())
    entries.append(("%s/METADATA" % DIST_INFO, _metadata().encode()))
    entries.append(("%s/WHEEL" % DIST_INFO,
                    ("Wheel-Version: 1.0\nGenerator: kovax_qj_build\nRoot-Is-Purelib: true\n"
                     "Tag: %s\n" % TAG).encode()))
    entries.append(("%s/top_level.txt" % DIST_INFO, (NAME + "\n").encode()))
    record = [_record_line(p, d) for p, d in entries] + ["%s/RECORD,," % DIST_INFO]
    entries.append(("%s/RECORD" % DIST_INFO, ("\n".join(record) + "\n").encode()))
    with zipfile.ZipFile(os.path.join(wheel_directory, name), "w", zipfile.ZIP_DEFLATED) as z:
        for path, data in entries:
            z.writestr(path, data)
    return name


def build_sdist(sdist_directory, config_settings=None):
    import tarfile

    base = "%s-%s" % (NAME, VERSION)
    name = base + ".tar.gz"
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz") as t:
        for item in ("pyproject.toml", "README.md", NAME, "build_backend"):
            t.add(os.path.join(HERE, item), arcname="%s/%s" % (base, item),
                  filter=lambda i: None if "__pycache__" in i.name else i)
        info = ("Metadata-Version: 2.1\nName: %s\nVersion: %s\n" % (NAME, VERSION)).encode()
        import io

        entry = tarfile.TarInfo("%s/PKG-INFO" % base)
        entry.size = len(info)
        t.addfile(entry, io.BytesIO(info))
    return name
