! write_dataset.f90 - a Fortran client of the mrv library.  It writes one
! dataset of three variables, several levels and three time steps through the
! Fortran-callable routines, with ordinary CHARACTER arguments (their hidden
! lengths are the compiler's own) and Fortran arrays.
!
! Usage: write_dataset FILE
! Exit status 0 when every call returned what it should.
!
! Grid point (i, j, k) of variable iv at step it holds
!   100 iv + 10 it + (i - 1) + 0.25 (j - 1) + 3 (k - 1)
! except where i + j + k + it + iv is a multiple of 7: there it is missing
! (1.0e35).  Rows i run from north to south, levels k up from the variable's
! lowest level.
program write_dataset
  implicit none

  interface
    integer function mrvcreate(name, numtimes, numvars, nr, nc, nl, varname, &
                               times, dates, compressmode, projection, &
                               proj_args, vertical, vert_args)
      character(len=*), intent(in) :: name
      integer, intent(in) :: numtimes, numvars, nr, nc, nl(*)
      character(len=*), intent(in) :: varname(*)
      integer, intent(in) :: times(*), dates(*), compressmode, projection
      real, intent(in) :: proj_args(*)
      integer, intent(in) :: vertical
      real, intent(in) :: vert_args(*)
    end function mrvcreate
    integer function mrvsetlowlev(lowlev)
      integer, intent(in) :: lowlev(*)
    end function mrvsetlowlev
    integer function mrvsetunits(var, units)
      integer, intent(in) :: var
      character(len=*), intent(in) :: units
    end function mrvsetunits
    integer function mrvwrite(time, var, data)
      integer, intent(in) :: time, var
      real, intent(in) :: data(*)
    end function mrvwrite
    integer function mrvclose()
    end function mrvclose
  end interface

  integer, parameter :: nr = 4, nc = 5, ntimes = 3, nvars = 3, maxlev = 3
  character(len=:), allocatable :: path
  character(len=10) :: names(nvars)
  integer :: nl(nvars), lowlev(nvars), times(ntimes), dates(ntimes)
  real :: projargs(100), vertargs(101)
  real :: grid(nr, nc, maxlev)
  integer :: it, iv, i, j, k, n

  if (command_argument_count() /= 1) then
    write (*, '(a)') 'usage: write_dataset FILE'
    stop 2
  end if
  ! The path exactly as long as it is: its hidden length is short.
  call get_command_argument(1, length=n)
  allocate (character(len=n) :: path)
  call get_command_argument(1, path)

  grid = 0.0
  ! Before a dataset exists a grid is refused, with the library's message.
  call expect(mrvwrite(1, 1, grid), 0, 'write before create')

  names(1) = 'temp'
  names(2) = 'slp'
  names(3) = 'wind_speed'          ! ten letters: nine are kept
  nl = (/ 3, 1, 2 /)
  lowlev = (/ 0, 2, 1 /)
  times = (/ 0, 63000, 120000 /)
  dates = (/ 99365, 1, 1 /)
  projargs = 0.0
  projargs(1:4) = (/ 50.0, 20.0, 1.0, 1.5 /)
  vertargs = 0.0
  vertargs(1:3) = (/ 0.1, 0.6, 1.5 /)

  call expect(mrvcreate(path, ntimes, nvars, nr, nc, nl, names, times, dates, &
                        2, 1, projargs, 2, vertargs), 1, 'mrvcreate')
  call expect(mrvsetlowlev(lowlev), 1, 'mrvsetlowlev')
  call expect(mrvsetunits(1, 'degC'), 1, 'units 1')
  call expect(mrvsetunits(2, 'hPa'), 1, 'units 2')
  call expect(mrvsetunits(3, 'metres per second squared'), 1, 'units 3')
  call expect(mrvsetunits(4, 'none'), 0, 'units 4')

  ! Last grid first: a grid's place does not depend on the order of writing.
  do it = ntimes, 1, -1
    do iv = nvars, 1, -1
      grid = 0.0
      do k = 1, nl(iv)
        do j = 1, nc
          do i = 1, nr
            if (mod(i + j + k + it + iv, 7) == 0) then
              grid(i, j, k) = 1.0e35
            else
              grid(i, j, k) = real(100 * iv + 10 * it + (i - 1)) &
                              + 0.25 * real(j - 1) + 3.0 * real(k - 1)
            end if
          end do
        end do
      end do
      call write_grid(it, iv, nl(iv))
    end do
  end do

  call expect(mrvclose(), 1, 'mrvclose')
  call expect(mrvclose(), 0, 'second mrvclose')
  deallocate (path)

contains

  ! The grid of a variable of nlev levels, packed as one array of
  ! nr * nc * nlev reals, rows fastest.
  subroutine write_grid(it, iv, nlev)
    integer, intent(in) :: it, iv, nlev
    real :: packed(nr * nc * nlev)
    packed = reshape(grid(:, :, 1:nlev), (/ nr * nc * nlev /))
    call expect(mrvwrite(it, iv, packed), 1, 'mrvwrite')
  end subroutine write_grid

  subroutine expect(got, want, what)
    integer, intent(in) :: got, want
    character(len=*), intent(in) :: what
    if (got /= want) then
      write (*, '(a, a, i0, a, i0)') what, ': returned ', got, ', expected ', want
      stop 1
    end if
  end subroutine expect

end program write_dataset
