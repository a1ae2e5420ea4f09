// Fixture header of the lower layer.
#pragma once
