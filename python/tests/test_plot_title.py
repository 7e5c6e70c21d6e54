"""scripts/plot's --title stands above the panels' own titles, however many rows of panels."""

import importlib.machinery
import importlib.util

import pytest

from conftest import EXAMPLE, SOURCE_DIR


def plot_script():
    loader = importlib.machinery.SourceFileLoader("plot_script", str(SOURCE_DIR / "scripts" / "plot"))
    spec = importlib.util.spec_from_loader("plot_script", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


@pytest.mark.parametrize("columns", [["top_score"], ["top_score", "mean_score"],
                                     ["top_score", "mean_score", "sd_score", "distinct_genomes"]])
def test_the_title_is_above_every_panel(lab, columns):
    pytest.importorskip("matplotlib")
    lab.statistics(EXAMPLE, 3, 40)
    plot = plot_script()
    figures = []
    draw = plot.plot
    plot.plot = lambda *args: figures.append(draw(*args)) or figures[-1]
    assert plot.main([str(lab.dir / "stats.csv"), "-o", str(lab.dir / "plot.png"),
                      "--title", "Seed 3, the shipped configuration", "--y", *columns]) == 0
    (figure,) = figures
    figure.canvas.draw()
    renderer = figure.canvas.get_renderer()
    title = figure._suptitle.get_window_extent(renderer)
    assert title.y1 <= figure.bbox.height
    for panel in figure.axes:
        # Nothing of a panel, its own title and tick labels included, reaches the figure's title.
        assert panel.get_tightbbox(renderer).y1 < title.y0, panel.get_title()
