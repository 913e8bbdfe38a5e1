"""The folders of a CUPS of its own (a cupsd of the tests, or cupsfilter):
the system's programs and data, with more filters and models beside them,
under `root`, and the cups-files.conf that names them."""
import grp
import os

SERVERBIN = "/usr/lib/cups"
DATADIR = "/usr/share/cups"


def make_folders(root, filter_dirs, model_dir=None):
    """Makes the folders under `root` and answers the path of its
    cups-files.conf: ServerBin `root`/bin holds the system's programs and
    the filters of `filter_dirs`; DataDir `root`/data the system's data,
    with `model_dir` as its folder of PPDs."""
    for name in ("etc", "spool", "tmp", "log", "cache", "state", "bin/filter", "data", "out"):
        os.makedirs(os.path.join(root, name), exist_ok=True)
    if os.geteuid() == 0:
        # The filters run as cupsd's user and group (lp), and write their
        # temporary files here, as in CUPS's own temporary folder.
        os.chown(os.path.join(root, "tmp"), 0, grp.getgrnam("lp").gr_gid)
        os.chmod(os.path.join(root, "tmp"), 0o1770)
    for name in os.listdir(SERVERBIN):
        if name != "filter":
            os.symlink(os.path.join(SERVERBIN, name), os.path.join(root, "bin", name))
    # The given filters first: they win over a system-wide copy.
    for folder in [*filter_dirs, os.path.join(SERVERBIN, "filter")]:
        for name in os.listdir(folder):
            link = os.path.join(root, "bin/filter", name)
            if not os.path.lexists(link):
                os.symlink(os.path.join(folder, name), link)
    for name in os.listdir(DATADIR):
        if name != "model" or model_dir is None:
            os.symlink(os.path.join(DATADIR, name), os.path.join(root, "data", name))
    if model_dir is not None:
        os.symlink(model_dir, os.path.join(root, "data/model"))
    files = os.path.join(root, "etc/cups-files.conf")
    with open(files, "w") as f:
        f.write(f"""FileDevice Yes
ServerRoot {root}/etc
RequestRoot {root}/spool
TempDir {root}/tmp
CacheDir {root}/cache
StateDir {root}/state
ServerBin {root}/bin
DataDir {root}/data
AccessLog {root}/log/access_log
ErrorLog {root}/log/error_log
PageLog {root}/log/page_log
""")
    return files
