// The Qt window is built here.
