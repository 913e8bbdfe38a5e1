"""Many pages halftoned over a Dask cluster, each written as the tool writes it.

Every page goes through the command-line tool's own page code (the same C++
that ``virudozi halftone`` runs), so a page's folder holds the same files:
one PBM per plane (``cyan.pbm``, ...) and ``preview.png``, byte for byte.
Page folders are named as the tool names them: the output folder itself for
one page, ``OUTPUT/NAME`` for several, NAME from the page's file name
(``-2``, ``-3``, ... added on a clash).

The cluster is a ``dask.distributed`` one: a local cluster of worker
processes by default, or any scheduler given by address or by a Client, on
this machine or others. Nothing is shared between workers but what Dask
ships: a resource set given by the caller is sent to every worker once (its
bytes, not a path); without one, each worker makes the default set itself.
Each page makes and deletes its own contexts on the worker that runs it.
A page's rows run on the worker's share of its machine's cores: the cores
the worker may use divided by the cluster's workers on that machine, shared
by the pages the worker runs at once (its Dask threads), so that the workers
of one machine do not each start a thread for every core.
Paths are sent as absolute paths, so the workers' own working folders do
not matter; the pages and the output folder must be reachable under those
names on the workers (for a multi-host cluster: a shared file system).
Every worker is asked on connecting whether its Python imports this
package (the same version): one that does not fails the batch at once,
named, before any page is sent.

A page that fails (unreadable file, a library error, a full disk, ...) is
reported in the result table with its message; the other pages go on.

Example:

>>> from virudozi import batch                           # doctest: +SKIP
>>> results = batch.run(["a.png", "b.png"], "out", inks=4)  # doctest: +SKIP
>>> print(batch.format_table(results))                     # doctest: +SKIP
page   status  cyan  magenta  yellow  black  seconds
a.png  ok      12.5  ...

From a shell: ``python3 -m virudozi.batch PAGES... -o OUT [--workers 2]
[--scheduler ADDRESS] [--inks 4] ...``.
"""

from __future__ import annotations

import argparse
import os
import sys
import time
from dataclasses import dataclass, field
from typing import Dict, Iterable, List, Optional, Sequence, Tuple, Union

from . import _virudozi
from ._virudozi import Resources

__all__ = ["PageResult", "WorkerError", "find_pages", "format_table", "page_folders", "run"]

# What the tool's readers take, by file name extension.
PAGE_EXTENSIONS = (".png", ".pnm", ".pbm", ".pgm", ".ppm", ".pam", ".tif", ".tiff", ".jpg",
                   ".jpeg", ".pwg", ".ras")


@dataclass
class PageResult:
    """What became of one page.

    status is "ok" or "failed" (then error says why); coverage maps each
    ink, in plane order, to the fraction of its dots set; seconds is the
    page's wall time on its worker; colours says what the page's colours
    were taken as (its embedded profile, the input_profile, or sRGB), as the
    tool's summary does, and warning holds a warning such as a damaged
    embedded profile's; threads is how many threads the page's rows ran on
    (the worker's share of its machine's cores).
    """

    page: str
    output: str
    status: str
    error: str = ""
    width: int = 0
    height: int = 0
    coverage: Dict[str, float] = field(default_factory=dict)
    seconds: float = 0.0
    worker: str = ""
    planes: List[str] = field(default_factory=list)
    preview: str = ""
    colours: str = ""
    warning: str = ""
    threads: int = 0


def find_pages(pages: Union[str, os.PathLike, Iterable[Union[str, os.PathLike]]]) -> List[str]:
    """The page files named by ``pages``: a folder (its PNG and PNM files,
    sorted by name), or a list of files and folders.

    >>> import tempfile, pathlib
    >>> folder = pathlib.Path(tempfile.mkdtemp())
    >>> for name in ["b.png", "a.ppm", "notes.txt"]:
    ...     _ = (folder / name).write_bytes(b"")
    >>> [pathlib.Path(p).name for p in find_pages(folder)]
    ['a.ppm', 'b.png']
    """
    if isinstance(pages, (str, os.PathLike)):
        pages = [pages]
    found: List[str] = []
    for page in pages:
        page = os.fspath(page)
        if os.path.isdir(page):
            found += sorted(os.path.join(page, name) for name in os.listdir(page)
                            if name.lower().endswith(PAGE_EXTENSIONS)
                            and os.path.isfile(os.path.join(page, name)))
        else:
            found.append(page)
    return found


def page_folders(pages: Sequence[str], output_dir: str) -> List[str]:
    """The folder each page is written to, named as the tool names it.

    >>> page_folders(["scan.png"], "out")
    ['out']
    >>> page_folders(["a/scan.png", "b/scan.png", "c.ppm", "..png"], "out")
    ['out/scan', 'out/scan-2', 'out/c', 'out/page']
    """
    if len(pages) == 1:
        return [output_dir]
    used = set()
    folders = []
    for page in pages:
        # The tool's own rule: the file name's stem, made safe as a folder
        # name (no separators, no leading dots).
        stem = _virudozi.page_folder_name(page)
        name, n = stem, 2
        while name in used:
            name = "%s-%d" % (stem, n)
            n += 1
        used.add(name)
        folders.append(os.path.join(output_dir, name))
    return folders


def _worker_share(cores: int, workers_here: int, worker_threads: int) -> Tuple[int, int]:
    """The threads of a worker's pages and the pages that share them: its
    share of the `cores` of its machine, which `workers_here` workers share,
    and its own `worker_threads` (the pages it runs at once)."""
    return max(1, cores // max(1, workers_here)), max(1, worker_threads)


def _halftone_one(page: str, output: str, job: dict, resource_set: Optional[Resources],
                  workers_on_host: Dict[str, int]) -> List[PageResult]:
    """Runs on a worker: one input through the tool's page code, on the
    worker's share of its machine's cores; a file of several pages (raster)
    gives a result per page."""
    started = time.perf_counter()
    worker = ""
    threads, at_once = 0, 1  # outside a worker: every core, for this page alone
    try:
        from distributed import get_worker
        from distributed.comm import get_address_host

        me = get_worker()
        worker = me.address
        # A worker that joined after the batch began counts as alone on its machine.
        threads, at_once = _worker_share(len(os.sched_getaffinity(0)),
                                        workers_on_host.get(get_address_host(worker), 1),
                                        me.state.nthreads)
    except (ImportError, ValueError):
        pass
    try:
        report = _virudozi.halftone_page(page, output, resources=resource_set, threads=threads,
                                         pages_at_once=at_once, **job)
    except Exception as error:  # a page's failure is its row in the table
        return [PageResult(page=page, output=output, status="failed", error="%s: %s"
                           % (page, error), seconds=time.perf_counter() - started,
                           worker=worker)]
    reports = report.get("pages", [report])
    results = []
    for one in reports:
        result = PageResult(page=page if len(reports) == 1 else one["label"] or page,
                            output=os.path.dirname(one["preview"]) if one["preview"] else output,
                            status="failed" if one["error"] else "ok", error=one["error"],
                            width=one["width"], height=one["height"], worker=worker,
                            colours=one["input_profile"], warning=one["warning"],
                            threads=report["threads"])
        if not one["error"]:
            result.coverage = dict(zip(one["inks"], one["coverage"]))
            result.planes = list(one["planes"])
            result.preview = one["preview"]
        results.append(result)
    # The pages of one file ran one after the other: each gets its share.
    for result in results:
        result.seconds = (time.perf_counter() - started) / len(results)
    return results


def _refuse_outputs_that_are_inputs(pages: Sequence[str], folders: Sequence[str],
                                    inks: int) -> None:
    """As the tool does: no file the batch would write may be one of its
    inputs (the same file, also through links), checked before anything is
    sent."""
    inputs = {}
    streams = False
    for page in pages:
        try:
            st = os.stat(page)
        except OSError:
            continue  # reported by its page
        streams = streams or _virudozi.may_hold_pages(page)
        inputs[(st.st_dev, st.st_ino)] = page
    names = [n + ".pbm" for n in _virudozi.plane_ink_names(inks)] + ["preview.png"]
    for folder in folders:
        # A stream of pages writes page-N folders inside its own.
        places = [folder]
        if streams and os.path.isdir(folder):
            places += [os.path.join(folder, d) for d in os.listdir(folder)
                       if d.startswith("page-") and d[5:].isdigit()]
        for place in places:
            for name in names:
                try:
                    st = os.stat(os.path.join(place, name))
                except OSError:
                    continue
                if (st.st_dev, st.st_ino) in inputs:
                    raise ValueError("%s: an input would be overwritten by the output %s"
                                     % (inputs[(st.st_dev, st.st_ino)],
                                        os.path.join(place, name)))


def run(pages: Union[str, os.PathLike, Iterable[Union[str, os.PathLike]]],
        output_dir: Union[str, os.PathLike], *, client=None, scheduler: Optional[str] = None,
        workers: int = 2, inks: int = 4, method: Optional[str] = None,
        resolution: Tuple[int, int] = (720, 720), sub_mode: int = 0, brightness: int = 0,
        contrast: int = 0, saturation: int = 0, red_offset: int = 0, green_offset: int = 0,
        blue_offset: int = 0, resources: Optional[Resources] = None,
        fit: Optional[Tuple[int, int]] = None, preview_side: int = 1200,
        input_profile: Optional[Union[str, os.PathLike]] = None,
        progress: Optional[bool] = None) -> List[PageResult]:
    """Halftones pages on a Dask cluster; returns one PageResult per page,
    in the order of the pages (a file of several pages, a raster stream,
    gives one per page it holds, in page-1, page-2, ... of its folder).

    pages: a folder, or a list of page files and folders (see find_pages).
    output_dir: where the page folders go (see page_folders).
    client: a ``distributed.Client`` to use; else scheduler: the address of
    a running scheduler; else a local cluster of ``workers`` processes, one
    thread each, started here and closed at the end.
    The job arguments are those of ``virudozi.halftone`` (adjustments -50..50;
    an invalid job raises before any page is sent), plus fit: (width, height)
    in dots to resample each page into, as the tool's ``--fit``, and
    preview_side: the longest side of preview.png. resources: a Resources
    object sent to each worker once; None: each worker's default set.
    input_profile: an RGB or grey ICC profile file the pages' colours are
    in, instead of the ones they embed (the tool's ``--input-profile``); it
    is checked here (OSError naming the file) and read by each page.
    progress: show Dask's progress bar while the pages run (None: only when
    standard error is a terminal, so that a log is not flooded).

    Raises WorkerError naming the worker when one cannot import this
    package, and ConnectionError when the cluster has no worker.

    Raises nothing for a failing page: its PageResult has status "failed"
    and the reason in error.

    >>> from virudozi import batch                                # doctest: +SKIP
    >>> for row in batch.run("scans", "out", workers=2, inks=1):  # doctest: +SKIP
    ...     print(row.page, row.status, row.coverage, row.error)
    """
    from distributed import Client, LocalCluster
    from distributed import progress as show_progress

    shown = find_pages(pages)
    # Absolute: a worker resolves a relative path in its own working folder.
    pages = [os.path.abspath(page) for page in shown]
    output_dir = os.path.abspath(os.fspath(output_dir))
    # The module takes "" for the ink count's default method.
    job = dict(inks=inks, method="" if method is None else str(method),
               resolution=tuple(resolution), sub_mode=sub_mode,
               adjustments=[brightness, contrast, saturation, red_offset, green_offset,
                            blue_offset],
               fit=None if fit is None else tuple(fit), preview_side=preview_side,
               input_profile=None if input_profile is None
               else os.path.abspath(os.fspath(input_profile)))
    if progress is None:
        progress = sys.stderr.isatty()
    _check_job(job)
    if job["input_profile"] is not None:
        _virudozi.input_profile_description(job["input_profile"])
    if not pages:
        return []
    folders = page_folders(pages, output_dir)
    _refuse_outputs_that_are_inputs(pages, folders, job["inks"])

    cluster = None
    own_client = client is None
    if own_client:
        if scheduler is not None:
            client = _connect(scheduler)
        else:
            cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                   dashboard_address=None)
            client = Client(cluster)
    try:
        _check_workers(client)
        # The set goes to every worker once; each task then finds it there.
        shipped = client.scatter(resources, broadcast=True) if resources is not None else None
        futures = client.map(_halftone_one, pages, folders, job=job, resource_set=shipped,
                             workers_on_host=_workers_on_host(client), pure=False)
        if progress:
            show_progress(futures)
        results = []
        for page, name, folder, future in zip(pages, shown, folders, futures):
            try:
                rows = future.result()
            except Exception as error:  # a worker lost while it ran the page
                notes = _clean_up_after(folder)
                rows = [PageResult(page=page, output=folder, status="failed",
                                   error="%s: %s%s" % (page, error, "".join(
                                       "; " + note for note in notes)))]
            for row in rows:
                # The page as the caller named it; the worker had its full path.
                if row.page == page:
                    row.page = name
                elif row.page.startswith(page + " "):
                    row.page = name + row.page[len(page):]
                row.error = row.error.replace(page, name, 1)
            results += rows
        return results
    finally:
        if own_client:
            client.close()
        if cluster is not None:
            cluster.close()


def _workers_on_host(client) -> Dict[str, int]:
    """The cluster's workers on each machine, by host address."""
    from distributed.comm import get_address_host

    counts: Dict[str, int] = {}
    for address in client.scheduler_info()["workers"]:
        host = get_address_host(address)
        counts[host] = counts.get(host, 0) + 1
    return counts


class WorkerError(RuntimeError):
    """A worker of the cluster cannot run the pages: its Python does not
    import this package, or imports another version of it."""


# Asked of every worker with the interpreter's own eval, which needs nothing
# of this package to arrive: a worker without the package answers the
# ImportError it raises.
_WORKER_VERSION = "__import__('virudozi._virudozi') and __import__('virudozi').__version__"
_WORKER_PYTHON = "__import__('sys').executable"


def _check_workers(client, wait_seconds: float = 30.0) -> None:
    """Fails at once, naming the worker, when a worker of `client`'s cluster
    cannot import this package (or has another version of it); fails when
    the cluster has no worker within `wait_seconds`."""
    if not client.scheduler_info().get("workers"):
        try:
            client.wait_for_workers(1, timeout=wait_seconds)
        except Exception:  # distributed raises its own TimeoutError
            raise ConnectionError("the cluster at %s has no worker (waited %g s)"
                                  % (client.scheduler.address, wait_seconds)) from None
    answers = client.run(eval, _WORKER_VERSION, on_error="return")
    wrong = {worker: answer for worker, answer in answers.items()
             if answer != _virudozi.__version__}
    if not wrong:
        return
    pythons = client.run(eval, _WORKER_PYTHON, workers=list(wrong), on_error="return")
    lines = []
    for worker, answer in sorted(wrong.items()):
        python = pythons.get(worker)
        where = " (%s)" % python if isinstance(python, str) else ""
        if isinstance(answer, BaseException):
            lines.append("worker %s%s cannot import virudozi: %s: %s"
                         % (worker, where, type(answer).__name__, answer))
        else:
            lines.append("worker %s%s has virudozi %s, not %s"
                         % (worker, where, answer, _virudozi.__version__))
    raise WorkerError("; ".join(lines))


def _clean_up_after(folder: str) -> List[str]:
    """What a worker that died while it wrote into `folder` (or its page-N
    folders) left there: a page it had begun to move into place is
    finished, its temporary folders removed. Answers what was done."""
    notes: List[str] = []
    places = [folder]
    if os.path.isdir(folder):
        places += [os.path.join(folder, d) for d in sorted(os.listdir(folder))
                   if d.startswith("page-") and d[5:].isdigit()]
    for place in places:
        if os.path.isdir(place):
            notes += _virudozi.clean_up_abandoned(place)
    return notes


def _connect(scheduler: str):
    """A client of the scheduler at `scheduler`; ValueError for an address
    that is none, ConnectionError naming the address and why for one that
    cannot be reached (Dask says "Timed out" also for a refused
    connection)."""
    from distributed import Client

    try:
        return Client(scheduler)
    except ValueError as error:
        raise ValueError("scheduler %r: not an address such as tcp://HOST:8786 (%s)"
                         % (scheduler, error)) from None
    except OSError as error:
        raise ConnectionError("cannot connect to the scheduler at %s: %s"
                              % (scheduler, _why_unreachable(scheduler, error))) from None


def _why_unreachable(scheduler: str, error: OSError) -> str:
    """Why Dask could not reach `scheduler`: it retries until its timeout
    and then says "Timed out" whatever stopped each try, so the address is
    tried once more here."""
    import socket

    from distributed.comm.addressing import parse_address, parse_host_port

    try:
        host, port = parse_host_port(parse_address(scheduler)[1])
        socket.create_connection((host, port), timeout=5).close()
    except ConnectionRefusedError:
        return "connection refused (no scheduler listens there)"
    except (OSError, ValueError, TypeError) as probe:
        return str(probe) or str(error)
    return "no answer from a scheduler there (%s)" % error


def _check_job(job: dict) -> None:
    """Refuses a job the library would refuse, before any page is sent."""
    import numpy as np

    from . import halftone

    adjustments = dict(zip(["brightness", "contrast", "saturation", "red_offset",
                            "green_offset", "blue_offset"], job["adjustments"]))
    halftone(np.zeros((1, 1), np.uint8), inks=job["inks"], method=job["method"] or None,
             resolution=job["resolution"], sub_mode=job["sub_mode"], **adjustments)
    if job["fit"] is not None and not all(1 <= int(side) <= 65535 for side in job["fit"]):
        raise ValueError("fit sides must be 1..65535 dots, not %r" % (job["fit"],))
    if not 1 <= int(job["preview_side"]) <= 65535:
        raise ValueError("preview_side must be 1..65535 pixels")
    job["adjustments"] = [int(v) for v in job["adjustments"]]


def format_table(results: Sequence[PageResult]) -> str:
    """The results as a text table: page, status, coverage per ink in %,
    seconds; a failed page's reason follows the table.

    >>> print(format_table([PageResult("a.png", "out/a", "ok", coverage={"black": 0.25},
    ...                                seconds=1.5)]))
    page   status  black  seconds
    a.png  ok       25.0     1.50
    """
    inks: List[str] = []
    for result in results:
        for ink in result.coverage:
            if ink not in inks:
                inks.append(ink)
    header = ["page", "status"] + inks + ["seconds"]
    rows = [[r.page, r.status]
            + [("%.1f" % (100 * r.coverage[ink])) if ink in r.coverage else "-" for ink in inks]
            + ["%.2f" % r.seconds] for r in results]
    widths = [max(len(row[i]) for row in [header] + rows) for i in range(len(header))]

    def line(cells):
        out = []
        for i, cell in enumerate(cells):
            left = i < 2
            out.append(cell.ljust(widths[i]) if left else cell.rjust(widths[i]))
        return "  ".join(out).rstrip()

    text = [line(header)] + [line(row) for row in rows]
    text += [r.error for r in results if r.status != "ok"]  # each names its page
    text += ["warning: " + r.warning for r in results if r.warning]
    return "\n".join(text)


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python3 -m virudozi.batch",
        description="Halftones pages over a Dask cluster, writing what 'virudozi halftone' "
                    "writes.")
    parser.add_argument("pages", nargs="+",
                        help="page files (PNG, PNM, PAM, TIFF, JPEG, CUPS/PWG raster) or "
                             "folders of them")
    parser.add_argument("-o", dest="output", required=True, help="output folder")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler")
    parser.add_argument("--workers", type=int, default=2,
                        help="worker processes of the local cluster (default 2)")
    parser.add_argument("--inks", type=int, default=4, choices=[1, 4, 6])
    parser.add_argument("--method", choices=["threshold", "matrix", "diffusion", "combined"],
                        help="default: matrix with four inks, diffusion with one or six")
    parser.add_argument("--resolution", default="720x720",
                        choices=["720x720", "1440x720", "720x1440"])
    parser.add_argument("--sub-mode", type=int, default=0)
    parser.add_argument("--resources", help="a folder written by 'virudozi resources export'")
    parser.add_argument("--fit", help="WxH: resample each page into W x H dots")
    parser.add_argument("--preview-size", type=int, default=1200)
    parser.add_argument("--input-profile", metavar="FILE",
                        help="the RGB or grey ICC profile of the pages' colours, instead of the "
                             "ones they embed (default: embedded, else sRGB)")
    parser.add_argument("--quiet", action="store_true",
                        help="no progress bar, no table (the bar is drawn only on a terminal)")
    for name in ["brightness", "contrast", "saturation", "red-offset", "green-offset",
                 "blue-offset"]:
        parser.add_argument("--" + name, type=int, default=0)
    args = parser.parse_args(argv)
    fit = None
    if args.fit:
        try:
            fit = tuple(int(side) for side in args.fit.split("x"))
        except ValueError:
            parser.error("--fit: %r is not WIDTHxHEIGHT" % args.fit)
    started = time.perf_counter()
    # A job the library refuses is a usage error (exit 2); a resource folder,
    # profile, scheduler or output that cannot be used fails the batch
    # (exit 1). Either is one line, not a traceback.
    try:
        resources = _virudozi.load_resources(args.resources) if args.resources else None
        results = run(args.pages, args.output, scheduler=args.scheduler, workers=args.workers,
                      inks=args.inks, method=args.method,
                      resolution=tuple(int(r) for r in args.resolution.split("x")),
                      sub_mode=args.sub_mode, brightness=args.brightness,
                      contrast=args.contrast, saturation=args.saturation,
                      red_offset=args.red_offset, green_offset=args.green_offset,
                      blue_offset=args.blue_offset, resources=resources, fit=fit,
                      preview_side=args.preview_size, input_profile=args.input_profile,
                      progress=False if args.quiet else None)
    except (ValueError, TypeError, _virudozi.LibraryError) as error:
        print("virudozi: %s" % error, file=sys.stderr)
        return 2
    except (ConnectionError, RuntimeError, OSError) as error:
        print("virudozi: %s" % error, file=sys.stderr)
        return 1
    failed = sum(r.status != "ok" for r in results)
    if not args.quiet:
        print(format_table(results))
        print("%d page%s, %d failed, %.2f s" % (len(results), "" if len(results) == 1 else "s",
                                                 failed, time.perf_counter() - started))
    else:
        for r in results:
            if r.warning:
                print("virudozi: warning: %s" % r.warning, file=sys.stderr)
            if r.status != "ok":
                print("virudozi: %s" % r.error, file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
