"""What the turtles scripts share: bounded reading of an input, writing an output whole, the seed
grammar that turtles and turtles-lab read, and where turtles-lab is. Installed beside the scripts,
which import it from their own directory; the sweep, a shell script, runs it (see main)."""

import errno
import json
import os
import re
import shutil
import stat
import sys
import tempfile

INT64_MIN = -(1 << 63)
INT64_MAX = (1 << 63) - 1
# A seed range longer than this is a typing slip rather than an experiment.
MAX_RANGE = 1_000_000

_INTEGER = r"[+-]?[0-9][0-9_]*"
_RANGE = re.compile(rf"({_INTEGER})-({_INTEGER})")


class InputError(Exception):
    """Bad input, reported as one line and exit status 1 (2 for the sweep's usage)."""


def _cgroup_room(self_cgroup="/proc/self/cgroup", mountinfo="/proc/self/mountinfo"):
    """The least room, limit less usage, of the process's own memory cgroup and of each one above
    it up to its hierarchy's mount: cgroup v2's memory.max less memory.current, v1's
    memory.limit_in_bytes less memory.usage_in_bytes. None where no limit can be read."""
    try:
        with open(self_cgroup, encoding="utf-8") as file:
            cgroups = [line.rstrip("\n").split(":", 2) for line in file]
        with open(mountinfo, encoding="utf-8") as file:
            mounts = [line.split() for line in file]
    except (OSError, UnicodeDecodeError):
        return None
    least = None
    for fields in cgroups:
        if len(fields) != 3:
            continue
        hierarchy, controllers, path = fields
        v2 = hierarchy == "0" and controllers == ""
        if not v2 and "memory" not in controllers.split(","):
            continue
        for mount in mounts:
            # The fields after " - " are the file system's type, its source and its options.
            if "-" not in mount:
                continue
            rest = mount[mount.index("-") + 1:]
            kind = rest[0] if rest else ""
            options = rest[2].split(",") if len(rest) > 2 else []
            if (kind == "cgroup2") if v2 else (kind == "cgroup" and "memory" in options):
                root, point = mount[3], mount[4]
                break
        else:
            continue
        if not path.startswith(root):
            continue
        limit_name, usage_name = (("memory.max", "memory.current") if v2 else
                                  ("memory.limit_in_bytes", "memory.usage_in_bytes"))
        directory = os.path.join(point, path[len(root):].lstrip("/"))
        while True:
            try:
                with open(os.path.join(directory, limit_name), encoding="ascii") as file:
                    limit = file.read().strip()
                with open(os.path.join(directory, usage_name), encoding="ascii") as file:
                    usage = int(file.read().strip())
                if limit != "max":
                    room = max(int(limit) - usage, 0)
                    least = room if least is None else min(least, room)
            except (OSError, ValueError):
                pass
            if os.path.normpath(directory) == os.path.normpath(point):
                break
            directory = os.path.dirname(directory)
    return least


def memory_available():
    """The bytes that the system can give without swapping, as the kernel estimates them
    (MemAvailable), or the room left in the process's memory cgroup where that is less: a
    container's limit binds before the machine runs short."""
    available = 1 << 30
    try:
        with open("/proc/meminfo", "rb") as file:
            for line in file:
                if line.startswith(b"MemAvailable:"):
                    available = int(line.split()[1]) * 1024
                    break
    except (OSError, ValueError, IndexError):
        pass
    room = _cgroup_room()
    return available if room is None else min(available, room)


def read_bytes(path):
    """The bytes of a regular file or a FIFO. A device or a socket could feed the reader without
    end, and a file is read only when it is small enough for its rows, several times its size in
    memory, to fit in an eighth of the memory available."""
    limit = memory_available() // 8
    try:
        with open(path, "rb") as file:
            identity = os.fstat(file.fileno())
            if not (stat.S_ISREG(identity.st_mode) or stat.S_ISFIFO(identity.st_mode)):
                raise InputError(f"cannot read {path}: not a file of text")
            if stat.S_ISREG(identity.st_mode) and identity.st_size > limit:
                raise InputError(f"{path} is too large to read: {identity.st_size} bytes, "
                                 f"where {limit} fit in an eighth of the memory available")
            # In pieces, since a file's size may be no guide (a FIFO, a file of /proc) and
            # a read of `limit` bytes would take them at once.
            pieces = []
            size = 0
            while piece := file.read(1 << 20):
                size += len(piece)
                if size > limit:
                    raise InputError(f"{path} is too large to read: more than the {limit} bytes "
                                     "that fit in an eighth of the memory available")
                pieces.append(piece)
    except OSError as error:
        raise InputError(f"cannot read {path}: {error.strerror}") from None
    data = b"".join(pieces)
    if str(path).endswith((".gz", ".zst")):
        return decompressed(data, path, limit)
    return data


def _decompressor(path):
    if str(path).endswith(".gz"):
        import zlib
        # 31: a gzip header and trailer around the deflate stream.
        return lambda: zlib.decompressobj(wbits=31), zlib.error
    try:
        import zstandard
    except ImportError:
        raise InputError(f"cannot read {path}: reading .zst needs python3-zstandard") from None
    return lambda: zstandard.ZstdDecompressor().decompressobj(), zstandard.ZstdError


def decompressed(data, path, limit):
    """The text of an output that turtles-lab wrote compressed (its name ends in .gz or .zst): a
    gzip member or a zstd frame per generation's rows, every whole one of them. A last one that a
    kill cut short is left out, as turtles-lab reads it, and a text beyond `limit` is refused."""
    make, error_type = _decompressor(path)
    texts = []
    size = 0
    while data:
        member = make()
        try:
            text = member.decompress(data)
        except error_type as error:
            raise InputError(f"{path} is not what its name says: {error}") from None
        if not member.eof:
            break  # cut short
        size += len(text)
        if size > limit:
            raise InputError(f"{path} is too large to read: its text is more than the {limit} "
                             "bytes that fit in an eighth of the memory available")
        texts.append(text)
        data = member.unused_data
    return b"".join(texts)


def write_whole(data, path, prefix=".turtles-"):
    """Writes `data` (bytes, or text as UTF-8) so that no reader sees it half written and nothing
    but a file is replaced: a device or a FIFO is written in place, a symbolic link is followed to
    the file it names, and a file is written under a name of its own beside it and renamed over
    it, keeping the mode of the file it replaces (a new one gets the umask's)."""
    if isinstance(data, str):
        data = data.encode("utf-8")
    try:
        existing = os.stat(path)
    except FileNotFoundError:
        existing = None
    if existing is not None and stat.S_ISDIR(existing.st_mode):
        raise OSError(errno.EISDIR, os.strerror(errno.EISDIR))
    if existing is not None and not stat.S_ISREG(existing.st_mode):
        with open(path, "wb") as file:
            file.write(data)
        return
    target = os.path.realpath(path)
    if existing is not None:
        mode = stat.S_IMODE(existing.st_mode)
    else:
        umask = os.umask(0)
        os.umask(umask)
        mode = 0o666 & ~umask
    handle, part = tempfile.mkstemp(prefix=prefix, dir=os.path.dirname(target))
    try:
        with os.fdopen(handle, "wb") as file:
            file.write(data)
        os.chmod(part, mode)
        os.replace(part, target)
    except BaseException:
        os.unlink(part)
        raise


def shell_quoted(text):
    """`text` as bash's printf %q writes it, so that a message shows a line break or a blank
    that the user cannot see."""
    if not text:
        return "''"
    if any(ord(c) < 32 or ord(c) == 127 for c in text):
        named = {"\n": "\\n", "\t": "\\t", "\r": "\\r", "\\": "\\\\", "'": "\\'"}
        return "$'" + "".join(named.get(c, f"\\{ord(c):03o}" if ord(c) < 32 or ord(c) == 127
                                         else c) for c in text) + "'"
    return re.sub(r"([^A-Za-z0-9,._+:@%/=^-])", r"\\\1", text)


def integer_value(text):
    """An integer as turtles reads its seed and turtles-lab every integer option: an optional
    sign, then digits, with underscores after any digit (1_000 is 1000, 007 and +7 are 7). None
    for another form, and the value even outside the signed 64-bit range, for the caller to
    judge."""
    if not re.fullmatch(_INTEGER, text, flags=re.ASCII):
        return None
    return int(text.replace("_", ""))


def seed_value(text):
    """A seed as turtles reads it, or None for another form."""
    value = integer_value(text)
    if value is not None and not INT64_MIN <= value <= INT64_MAX:
        raise InputError(f"seed {text} is outside the seeds' range, {INT64_MIN} to {INT64_MAX}")
    return value


def count_value(name, text):
    """A count option's value (generations, jobs), from 1 to the largest signed 64-bit number."""
    value = integer_value(text)
    if value is not None and value > INT64_MAX:
        raise InputError(f"{name} must be at most {INT64_MAX}, not '{text}'")
    if value is None or value <= 0:
        raise InputError(f"{name} must be a positive integer, not '{text}'")
    return value


def seed_list(text):
    """The seeds of a list such as 1-8 or 1,5,9-12, in the order given; a range a-b counts up from
    a to b. Only commas part the items, and each seed may be given once."""
    seeds = []
    for item in text.split(","):
        match = _RANGE.fullmatch(item)
        if match:
            first, last = seed_value(match[1]), seed_value(match[2])
            if first > last:
                raise InputError(f"the seed range {item} counts down")
            if last - first >= MAX_RANGE:
                raise InputError(f"the seed range {item} is too long")
            seeds.extend(range(first, last + 1))
            continue
        value = seed_value(item)
        if value is None:
            raise InputError(f"{shell_quoted(item)} is not a seed or a range of seeds")
        seeds.append(value)
    seen = set()
    for seed in seeds:
        if seed in seen:
            raise InputError(f"seed {seed} is given twice")
        seen.add(seed)
    return seeds


# The configuration's keys, which a grid varies by writing each condition's configuration; any
# other name of a grid is an evolution parameter, which turtles-lab run takes as --set NAME=VALUE.
CONFIGURATION_KEYS = ("size", "treasure_count", "lifetime", "population", "instruction_set", "bits")
_GRID_NAME = re.compile(r"[a-z][a-z0-9_]*")
# A value goes into a file name's neighbour, a CSV field and a shell word: no comma, blank or quote.
_GRID_VALUE = re.compile(r"[A-Za-z0-9._+/-]+")


def grid_points(specs):
    """The names of the grid `specs` (each NAME=V1,V2,...) and the Cartesian product of their
    values, the last name varying fastest; one empty point for no spec."""
    names, axes = [], []
    for spec in specs:
        name, equals, values = spec.partition("=")
        if not equals or not _GRID_NAME.fullmatch(name):
            raise InputError(f"--grid {shell_quoted(spec)} is not NAME=V1,V2,...")
        if name in names:
            raise InputError(f"--grid {name} is given twice")
        items = values.split(",")
        for value in items:
            if not _GRID_VALUE.fullmatch(value):
                raise InputError(f"--grid {name}: {shell_quoted(value)} is not a value (letters, "
                                 "digits and . _ + / - only)")
        duplicate = next((value for value in items if items.count(value) > 1), None)
        if duplicate is not None:
            raise InputError(f"--grid {name}: the value {duplicate} is given twice")
        names.append(name)
        axes.append(items)
    points = [[]]
    for items in axes:
        points = [point + [value] for point in points for value in items]
    return names, points


def condition_config(text, settings, where):
    """The configuration `text` (input.json's JSON object) with the configuration keys among
    `settings` ([(name, value)]) set, in the file's key order and turtles-lab's form; the text as
    it is when none is a configuration key."""
    changes = [(name, value) for name, value in settings if name in CONFIGURATION_KEYS]
    if not changes:
        return text
    try:
        config = json.loads(text)
    except ValueError:
        raise InputError(f"{where} is not JSON") from None
    if not isinstance(config, dict):
        raise InputError(f"{where} is not a JSON object")
    for name, value in changes:
        if name == "instruction_set":
            config[name] = value
            continue
        number = integer_value(value)
        if number is None:
            raise InputError(f"--grid {name}: {value} is not an integer")
        config[name] = number
    return json.dumps(config) + "\n"


def lab_program(script):
    """turtles-lab for a script at `script`: the one beside it (installed), else turtles-lab on
    PATH, else the release build of the source tree the script is in. None when there is none."""
    here = os.path.dirname(os.path.abspath(script))
    beside = os.path.join(here, "turtles-lab")
    if os.access(beside, os.X_OK) and os.path.isfile(beside):
        return beside
    on_path = shutil.which("turtles-lab")
    if on_path:
        return on_path
    built = os.path.join(os.path.dirname(here), "build", "release", "lab", "turtles-lab")
    if os.access(built, os.X_OK) and os.path.isfile(built):
        return built
    return None


def main(argv):
    """The pieces that the shell scripts take from here: `seeds LIST` (the seeds one a line),
    `count NAME TEXT` (the count's plain form), `grid SPEC...` (the names on a line, then each
    point's values on one), `config FILE NAME=VALUE...` (a condition's configuration), `sets NAME=VALUE...` (its
    --set options) and
    `lab SCRIPT`. A refusal is written on
    standard output with status 2, for the script to report in its own words."""
    try:
        if len(argv) == 2 and argv[0] == "seeds":
            sys.stdout.write("".join(f"{seed}\n" for seed in seed_list(argv[1])))
            return 0
        if len(argv) == 3 and argv[0] == "count":
            print(count_value(argv[1], argv[2]))
            return 0
        if argv[:1] == ["grid"]:
            names, points = grid_points(argv[1:])
            print(" ".join(names))
            for point in points:
                print(" ".join(point))
            return 0
        if argv[:1] == ["sets"]:
            print(" ".join(f"--set {setting}" for setting in argv[1:]
                           if setting.partition("=")[0] not in CONFIGURATION_KEYS))
            return 0
        if len(argv) >= 2 and argv[0] == "config":
            with open(argv[1], encoding="utf-8") as file:
                text = file.read()
            settings = [tuple(setting.split("=", 1)) for setting in argv[2:]]
            sys.stdout.write(condition_config(text, settings, argv[1]))
            return 0
    except InputError as error:
        print(error)
        return 2
    except OSError as error:
        print(f"cannot read {error.filename}: {error.strerror}")
        return 2
    if len(argv) == 2 and argv[0] == "lab":
        program = lab_program(argv[1])
        if program is None:
            return 1
        print(program)
        return 0
    print("usage: turtles_scripts.py seeds LIST | count NAME TEXT | grid SPEC... | "
          "config FILE NAME=VALUE... | lab SCRIPT", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
