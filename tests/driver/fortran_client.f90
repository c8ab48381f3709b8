! A Fortran application of the library: two columns through mwstrm4, called through an
! implicit interface with character arguments, as any Fortran program would call it.
! Prints every result as the bit pattern of its float, one per line, so that a test can
! compare them exactly with the same calls made from C++.
program fortran_client
  implicit none
  integer, parameter :: n = 5
  real :: hyd1(n), hyd2(n), hyd3(n), hyd4(n), hyd5(n), hyd6(n), hyd7(n), hyd8(n)
  real :: plev(n + 1), tlev(n + 1), hlev(n + 1), zlev(n + 1)
  real :: work(95 * n), tb(2), lwp, iwp
  real :: freq, mu, tsfc, sfcpar, wspd
  integer :: lout, ipol, isfc, dbsel2, dbsel4, drpopt, dbase
  character(len=5) :: spec2
  character(len=7) :: spec4
  character(len=2) :: mixrule
  character(len=3) :: reflkind

  ! Levels from 300 hPa down to the surface: pressure (hPa), temperature (K), water vapour
  ! (g/m3), height (m).
  plev = (/ 300.0, 500.0, 700.0, 850.0, 950.0, 1013.0 /)
  tlev = (/ 229.0, 253.0, 268.0, 278.0, 284.0, 288.0 /)
  hlev = (/ 0.3, 1.5, 4.0, 7.0, 9.5, 11.0 /)
  zlev = (/ 9160.0, 5570.0, 3010.0, 1460.0, 540.0, 0.0 /)
  ! Per layer: cloud liquid, snow, rain, graupel, cloud ice (g/m3), the snow temperature
  ! (K), the rain intercept (0: default) and the graupel density (g/cm3).
  hyd1 = (/ 0.0, 0.0, 0.3, 0.2, 0.0 /)
  hyd2 = (/ 0.1, 0.4, 0.2, 0.0, 0.0 /)
  hyd3 = (/ 0.0, 0.0, 0.1, 0.5, 0.6 /)
  hyd4 = (/ 0.0, 0.2, 0.1, 0.0, 0.0 /)
  hyd5 = (/ 0.05, 0.02, 0.0, 0.0, 0.0 /)
  hyd6 = (/ 241.0, 260.5, 273.0, 281.0, 286.0 /)
  hyd7 = 0.0
  hyd8 = (/ 0.0, 0.4, 0.4, 0.0, 0.0 /)
  spec2 = 'F'
  spec4 = 'H'
  mixrule = 'MG'
  dbsel2 = 1
  dbsel4 = 1
  drpopt = 0
  dbase = 0

  ! Column 1: ocean seen from above at 89 GHz, both polarisations, default reflection kind.
  freq = 89.0
  lout = 1
  ipol = 0
  mu = 0.8
  tsfc = 288.0
  isfc = 0
  sfcpar = 35.0
  wspd = 7.0
  reflkind = '   '
  work = -1.0
  tb = -1.0
  call mwstrm4(freq, n, lout, ipol, mu, hyd1, hyd2, hyd3, hyd4, hyd5, hyd6, hyd7, hyd8, &
               plev, tlev, hlev, zlev, tsfc, isfc, sfcpar, wspd, spec2, dbsel2, spec4, &
               dbsel4, drpopt, mixrule, tb, lwp, iwp, work, reflkind, dbase)
  call report(1)

  ! Column 2: looking up from the bottom layer at 183 GHz over a Lambertian surface of
  ! emissivity 0.92, horizontal polarisation only.
  freq = 183.0
  lout = n
  ipol = 2
  mu = -0.6
  isfc = 1
  sfcpar = 0.92
  reflkind = 'L  '
  work = -1.0
  tb = -1.0
  call mwstrm4(freq, n, lout, ipol, mu, hyd1, hyd2, hyd3, hyd4, hyd5, hyd6, hyd7, hyd8, &
               plev, tlev, hlev, zlev, tsfc, isfc, sfcpar, wspd, spec2, dbsel2, spec4, &
               dbsel4, drpopt, mixrule, tb, lwp, iwp, work, reflkind, dbase)
  call report(2)

contains

  subroutine report(column)
    integer, intent(in) :: column
    integer :: k
    write (*, '(a,i0)') 'column ', column
    write (*, '(a,a,a)') 'reflkind [', reflkind, ']'
    write (*, '(a,z8.8)') 'tb1 ', transfer(tb(1), 0)
    write (*, '(a,z8.8)') 'tb2 ', transfer(tb(2), 0)
    write (*, '(a,z8.8)') 'lwp ', transfer(lwp, 0)
    write (*, '(a,z8.8)') 'iwp ', transfer(iwp, 0)
    do k = 1, 95 * n
      write (*, '(a,z8.8)') 'work ', transfer(work(k), 0)
    end do
  end subroutine report

end program fortran_client
