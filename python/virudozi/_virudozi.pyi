# Types of the extension module. Its image arguments are what the package's
# front hands over: C-ordered uint8 of shape (height, width, 1),
# (height, width, 3) or (CMYK) (height, width, 4); call the functions of
# `virudozi` instead.
from typing import Dict, List, Optional, Tuple, TypedDict

import numpy as np
import numpy.typing as npt

__version__: str

class LibraryError(RuntimeError):
    code: int
    meaning: str

class Resources:
    @property
    def origin(self) -> str: ...
    def __len__(self) -> int: ...
    def export(self, directory: str) -> None: ...

class PageResult(TypedDict, total=False):
    error: str
    label: str
    pages: List["PageResult"]  # a file of several pages: each page's result
    width: int
    height: int
    planes: List[str]
    preview: str
    coverage: List[float]
    input_profile: str  # what the page's colours were taken as
    warning: str        # e.g. a damaged embedded profile, or ""
    inks: List[str]
    cpu_seconds: Dict[str, float]
    threads: int        # the pool's threads the page's rows ran on

def result_text(code: int) -> str: ...
def default_resources() -> Resources: ...
def load_resources(directory: str) -> Resources: ...
def halftone(image: npt.NDArray[np.uint8], cmyk: bool, inks: int, method: str,
             resolution: Tuple[int, int], sub_mode: int, adjustments: List[int],
             resources: Optional[Resources], packed: bool) -> np.ndarray: ...
def translate(image: npt.NDArray[np.uint8], inks: int, method: str,
              resolution: Tuple[int, int], sub_mode: int, adjustments: List[int],
              resources: Optional[Resources]) -> npt.NDArray[np.uint8]: ...
def preview(image: npt.NDArray[np.uint8], adjustments: List[int],
            sharpness: int) -> npt.NDArray[np.uint8]: ...
def read_image(path: str, input_profile: Optional[str], index: Optional[int]
               ) -> Tuple[npt.NDArray[np.uint8], str, str]: ...
def may_hold_pages(path: str) -> bool: ...
def input_profile_description(path: str) -> str: ...
def simulate_print(packed: npt.NDArray[np.uint8], width: int, resolution: Tuple[int, int],
                   max_side: int) -> npt.NDArray[np.uint8]: ...
def clean_up_abandoned(folder: str) -> List[str]: ...
def page_folder_name(input: str) -> str: ...
def plane_ink_names(inks: int) -> List[str]: ...
def node_ink_names(inks: int) -> List[str]: ...
def halftone_page(input: str, output_dir: str, inks: int, method: str,
                  resolution: Tuple[int, int], sub_mode: int, adjustments: List[int],
                  resources: Optional[Resources], fit: Optional[Tuple[int, int]],
                  preview_side: int, input_profile: Optional[str] = ...,
                  threads: int = ..., pages_at_once: int = ...) -> PageResult: ...

class PrintProfile:
    @property
    def name(self) -> str: ...
    @property
    def description(self) -> str: ...

class CheckPatch(TypedDict):
    name: str
    input: Tuple[int, int, int]
    reference: Tuple[float, float, float]  # L*, a*, b* it should print at
    printed: Tuple[float, float, float]
    delta_e: float                         # CIEDE2000
    gamut_distance: float                  # above 2: outside the profile's gamut
    round_trip: Tuple[float, float, float]  # where the profile itself prints the input
    round_trip_delta_e: float              # the print against it
    reference_srgb: List[int]              # for showing on a screen
    printed_srgb: List[int]

class ColourCheckResult(TypedDict):
    chart: List[CheckPatch]
    ramp: List[CheckPatch]
    mean_delta_e: float
    mean_round_trip_delta_e: float
    mean_ramp_delta_l: float
    max_ramp_delta_l: float
    grey50_l: float
    grey50_want: float
    summary_row: str   # the tool's rows, as check-colour prints them
    patch_table: str

class GreyMeasurement(TypedDict):
    printed: List[Tuple[float, float, float]]
    compensated_l: List[float]  # with black point compensation
    input_l: List[float]        # the input's own L*

def load_print_profile(path: str) -> PrintProfile: ...
def default_print_profile() -> PrintProfile: ...
def colour_check(inks: int, method: str, resolution: Tuple[int, int],
                 resources: Optional[Resources], profile: PrintProfile) -> ColourCheckResult: ...
def tint_grain(colours: List[Tuple[int, int, int]], inks: int, method: str,
               resolution: Tuple[int, int], resources: Optional[Resources],
               profile: PrintProfile, side: int = ...
               ) -> List[Tuple[float, float, Tuple[float, float, float]]]: ...
def grain_tints() -> List[Tuple[str, Tuple[int, int, int]]]: ...

class RampCheck(TypedDict):
    name: str
    inputs: List[Tuple[int, int, int]]
    printed: List[Tuple[float, float, float]]
    reversals: int               # levels more than 0.2 L* below a lighter one before them
    largest_reversal: float
    largest_chroma: float        # a grey ramp's cast
    largest_lightness_error: float

def ramp_checks(inks: int, method: str, resolution: Tuple[int, int],
                resources: Optional[Resources], profile: PrintProfile) -> List[RampCheck]: ...
def measure_greys(levels: List[int], inks: int, method: str, resolution: Tuple[int, int],
                  resources: Optional[Resources], profile: PrintProfile, side: int,
                  margin: int) -> GreyMeasurement: ...
