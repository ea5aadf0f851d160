// The application: runs the main dialog modally and ends with it.
#pragma once

class CVelcaroApp {
public:
    CVelcaroApp();
    ~CVelcaroApp();
    // Runs the whole program; false, since the program ends when the dialog
    // closes.
    bool InitInstance(int argc, char **argv);
};

extern CVelcaroApp theApp;
