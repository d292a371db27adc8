"""One edit script over many inputs: in this process, or on a Dask distributed cluster.

Each input's outputs go to a folder of its own, out_dir/<input name without extension>,
as `lumabrush edit SCRIPT --input A B C -o out_dir` names them and as
`lumabrush edit SCRIPT --input INPUT -o out_dir/<name>` writes them; two inputs of the
same name are refused before anything runs."""

import collections
import concurrent.futures
import logging
import os
import threading

from . import editor as editor_module
from . import script as edit_script
from .messages import quoted
from .vocabulary import LumabrushError

log = logging.getLogger("lumabrush")

FrameResult = collections.namedtuple("FrameResult", "input folder written error")
FrameResult.__doc__ = """One input of a batch: its output folder, the files written, and None or the reason it failed."""


def frame_folders(inputs, out_dir):
    """The output folder of each input, out_dir/<name>; ValueError when two share a name."""
    seen = {}
    folders = []
    for path in inputs:
        stem = os.path.splitext(os.path.basename(os.fspath(path)))[0]
        if stem in seen:
            raise ValueError(f"{quoted(seen[stem])} and {quoted(path)} would write the same outputs ({quoted(stem)})")
        seen[stem] = path
        folders.append(os.path.join(os.fspath(out_dir), stem))
    return folders


def _check_outputs_apart(inputs, ops):
    """Each input writes under its own folder; an output path that is absolute or leaves
    that folder (../all.png) is the same file for every input, each replacing the one
    before: ValueError, as `lumabrush edit` refuses it."""
    for k, op in enumerate(ops):
        if op["op"] != "output":
            continue
        p = op["as_written"]
        if os.path.isabs(p) or os.path.normpath(p).split(os.sep)[0] == os.pardir:
            raise ValueError(f"{quoted(inputs[0])} and {quoted(inputs[1])} would both write {quoted(p)} "
                             f"(ops[{k}].path; with several inputs, a path inside each input's folder)")


def batch(script, inputs, out_dir, client=None, progress=True):
    """Replays the edit script at `script` on every input, writing each input's outputs to
    its own folder under out_dir as soon as that input is done.

    Without a client the inputs run one after another in this process, with the open
    Editor if there is one (on its thread) or a new one closed at the end. With a
    distributed.Client they run on the cluster's workers: each worker process keeps one
    Editor, on one thread of its own, for all of its tasks; inputs, outputs and the script
    must be at the same paths on every worker (a shared file system).

    A script that is refused raises ScriptError, and two inputs of the same name, or an
    output path that every input would write (absolute, or leaving the input's folder),
    ValueError, before anything runs. An input that fails
    does not stop the others: it is logged and reported in its FrameResult. Returns the
    FrameResults in the order of inputs. progress=True shows a bar (tqdm) of frames done."""
    inputs = [os.fspath(p) for p in inputs]
    script = os.path.abspath(os.fspath(script))
    folders = frame_folders(inputs, out_dir)
    # The script itself is checked once, here; each input is checked where it runs.
    ops = edit_script.parse(script, out_dir, input_override=None, check_input=False)[3]
    if len(inputs) > 1:
        _check_outputs_apart(inputs, ops)
    bar = _progress_bar(len(inputs), progress)
    results = [None] * len(inputs)

    def done(i, result):
        results[i] = result
        if result.error:
            log.error("%s", result.error)
            if bar is not None:
                bar.write(result.error)
        if bar is not None:
            bar.update(1)

    try:
        if client is None:
            _run_here(script, inputs, folders, done)
        else:
            _run_on(client, script, inputs, folders, done)
    finally:
        if bar is not None:
            bar.close()
    return results


def _progress_bar(total, progress):
    if not progress:
        return None
    try:
        from tqdm import tqdm
    except ImportError:
        log.warning("progress bar: tqdm (python3-tqdm) is not installed")
        return None
    return tqdm(total=total, unit="frame", desc="lumabrush")


def _replay(ed, script, source, folder):
    try:
        written = edit_script.run_script(ed, script, output_dir=folder, input_override=source)
        return FrameResult(source, folder, written, None)
    except (LumabrushError, ValueError, OSError) as e:
        return FrameResult(source, folder, [], f"{source}: {e}")


def _run_here(script, inputs, folders, done):
    ed = editor_module._instance
    own = ed is None
    if own:
        ed = editor_module.Editor()
    try:
        for i, (source, folder) in enumerate(zip(inputs, folders)):
            done(i, _replay(ed, script, source, folder))
    finally:
        if own:
            ed.close()


def _run_on(client, script, inputs, folders, done):
    from distributed import as_completed

    futures = {client.submit(run_frame, script, source, folder, pure=False): i
               for i, (source, folder) in enumerate(zip(inputs, folders))}
    for future in as_completed(futures):
        i = futures[future]
        try:
            result = future.result()
        except Exception as e:  # noqa: BLE001 - a lost worker or a task that could not run
            result = FrameResult(inputs[i], folders[i], [], f"{inputs[i]}: the task failed: {e!r}")
        done(i, result)


# --- on a worker ---------------------------------------------------------------------------------

_worker_lock = threading.Lock()
_worker_thread = None   # the one thread that holds this process's Editor
_worker_editor = None
_editors_made = 0


def _on_worker_thread(fn, *args):
    global _worker_thread
    with _worker_lock:
        if _worker_thread is None:
            _worker_thread = concurrent.futures.ThreadPoolExecutor(max_workers=1, thread_name_prefix="lumabrush")
    return _worker_thread.submit(fn, *args).result()


def _frame_on_this_thread(script, source, folder):
    global _worker_editor, _editors_made
    if _worker_editor is None:
        _worker_editor = editor_module.Editor()
        _editors_made += 1
    result = _replay(_worker_editor, script, source, folder)
    return result._replace(written=list(result.written))


def run_frame(script, source, folder):
    """A worker's task: one input, with the Editor this worker process keeps."""
    try:
        return _on_worker_thread(_frame_on_this_thread, script, source, folder)
    except LumabrushError as e:   # no device on this worker
        return FrameResult(source, folder, [], f"{source}: {e}")


def worker_editors():
    """How many Editors batch tasks have made in this process (at most 1)."""
    return _editors_made
